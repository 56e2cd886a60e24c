#include "model/q_morvan_toad_bot_state.h"

#include "core/vector_room.h"
#include "model/q_toad_obj.h"

#include <algorithm>

QMorvanToadBotState::QMorvanToadBotState() = default;

QMorvanToadBotState::~QMorvanToadBotState() {
    for (QToadObj* bot : bots) RemoveReference(bot, this, 0);
    bots.clear();
    Broadcast(this, MessageDestroyed, 0);
}

void QMorvanToadBotState::AddBot(QReferenceObject* bot) {
    if (bot == nullptr || bot->TypeId() != TypeIdBot) return;
    auto* toad = static_cast<QToadObj*>(bot);
    if (std::find(bots.begin(), bots.end(), toad) != bots.end()) return;
    // Room first, so that once registered the bot is always listed.
    ReserveOneMore(bots);
    AddReference(bot, this, 0);
    bots.push_back(toad);
}

void QMorvanToadBotState::Step(bool older) {
    // A step may load a bot into the engine and broadcast; the list is walked on a copy so
    // that a bot leaving the state meanwhile is not skipped or visited twice.
    const std::vector<QToadObj*> stepped = bots;
    for (QToadObj* bot : stepped) {
        if (std::find(bots.begin(), bots.end(), bot) != bots.end()) bot->StepHistory(older);
    }
}

void QMorvanToadBotState::HandleMessage(std::int32_t message, std::int32_t, QReferenceObject*,
                                        QReferenceObject* sender) {
    if (sender == nullptr || sender->TypeId() != TypeIdBot) return;
    auto* bot = static_cast<QToadObj*>(sender);
    if (message == MessageDestroyed || message == MessageDeleted) {
        std::erase(bots, bot);
    } else if (message == MessageRestored) {
        if (std::find(bots.begin(), bots.end(), bot) == bots.end()) bots.push_back(bot);
    }
}

void QMorvanToadBotState::OnTargetDestroyed(QReferenceObject* target) {
    std::erase_if(bots, [target](const QReferenceObject* entry) { return entry == target; });
}
