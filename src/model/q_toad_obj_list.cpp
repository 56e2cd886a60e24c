/*
 * Keeps a document's bots in an owning list sorted by name, with names kept unique by numeric
 * suffixes. Bots join through AddBot or a restore message, and leave through TakeBot, RemoveBot,
 * DeleteAll or a delete or destroy message from the bot. Each change of membership broadcasts
 * MessageChanged with BotListAdded or BotListRemoved and the bot in a QReferenceTransPort.
 * HandleMessage reacts only to senders whose type id is TypeIdBot.
 */
#include "model/q_toad_obj_list.h"

#include "core/check.h"
#include "model/document_modeller.h"
#include "model/name_order.h"
#include "model/q_document_base.h"
#include "model/q_toad_obj.h"
#include "object/q_reference_trans_port.h"

#include <algorithm>
#include <memory>

namespace {

constexpr std::string_view EmptyBotName = "Bot";
constexpr int BotSuffixDigits = 3;
constexpr std::int32_t BotSuffixLimit = 999;

}  // namespace

QToadObjList::QToadObjList() { typeId = TypeIdBotList; }

QToadObjList::~QToadObjList() {
    DeleteAll();
    // Sent after DeleteAll, so listeners hear every BotListRemoved before the list's own
    // MessageDestroyed.
    Broadcast(this, MessageDestroyed, 0);
}

void QToadObjList::DeleteAll() {
    // Each bot leaves the list before it is freed: a bot whose destructor does not reach this
    // list (one of no document, or of another one) must not be found in it while it dies.
    while (!bots.IsEmpty()) {
        QToadObj* bot = bots[0];
        RemoveReference(bot, this, 0);
        std::unique_ptr<QToadObj> owned = bots.Release(0);
        // Broadcast while owned still holds the bot, so listeners can still read it; it is freed
        // on the next line.
        BroadcastChange(BotListRemoved, bot);
        owned.reset();
    }
}

void QToadObjList::RemoveAll() { DeleteAll(); }

std::unique_ptr<QToadObj> QToadObjList::TakeBot(QToadObj* bot) {
    const std::optional<std::size_t> at = bots.Find(bot);
    if (!at) return nullptr;
    // Ownership leaves the list here, so the bot is no longer in bots when BotListRemoved goes
    // out.
    std::unique_ptr<QToadObj> owned = bots.Release(*at);
    RemoveReference(bot, this, 0);
    BroadcastChange(BotListRemoved, bot);
    return owned;
}

void QToadObjList::BroadcastChange(std::int32_t change, QToadObj* bot) {
    Broadcast(this, MessageChanged, change, std::make_unique<QReferenceTransPort>(bot));
}

void QToadObjList::AddBot(std::unique_ptr<QToadObj> owned, bool makeUnique) {
    ORBELLE_CHECK(owned != nullptr);
    ORBELLE_CHECK(!Contains(owned.get()));
    QToadObj* bot = owned.get();
    // The name is settled before Append, so MakeUniqueBotName sees only the other bots. Example:
    // with bots Bot and Bot-001, a new unnamed bot becomes Bot-002.
    if (bot->name.empty()) bot->name = EmptyBotName;
    if (makeUnique) bot->name = MakeUniqueBotName(nullptr, bot->name);
    bots.Append(std::move(owned));
    if (makeUnique) SortByName();
    // Registration and the broadcast come last, so listeners see the bot in its sorted place.
    AddReference(bot, this, 0);
    BroadcastChange(BotListAdded, bot);
}

bool QToadObjList::Contains(const QToadObj* bot) const { return bots.Contains(bot); }

bool QToadObjList::IsBotNameFree(std::string_view name) const {
    return std::none_of(bots.begin(), bots.end(), [&](const QToadObj* bot) {
        return CompareNamesNoCase(bot->name, name) == 0;
    });
}

std::int32_t QToadObjList::CountBotsNamed(std::string_view name) const {
    return static_cast<std::int32_t>(std::count_if(
        bots.begin(), bots.end(), [&](const QToadObj* bot) { return bot->name == name; }));
}

QToadObj* QToadObjList::FindBotByName(std::string_view name) const {
    const auto found = std::find_if(bots.begin(), bots.end(),
                                    [&](const QToadObj* bot) { return bot->name == name; });
    return found == bots.end() ? nullptr : *found;
}

std::string QToadObjList::MakeUniqueBotName(const QToadObj* bot, std::string_view name) const {
    std::string base(name.empty() ? EmptyBotName : name);
    // This test ignores case; the suffix search below compares exact names.
    if (IsBotNameFree(base)) return base;
    CutNumericSuffix(base);
    // Example: a bot named Bot, asked to take Bot-007 while another bot holds it, keeps Bot.
    if (bot != nullptr && CountBotsNamed(base) == 1 && FindBotByName(base) == bot) return base;
    // Example: renaming Bot-004 to itself while others hold Bot-001 to Bot-003 cuts to Bot, skips
    // 1 to 3 and returns Bot-004, which the bot itself holds.
    for (std::int32_t n = 1; n < BotSuffixLimit; ++n) {
        std::string candidate = NameWithSuffix(base, n, BotSuffixDigits);
        const QToadObj* holder = FindBotByName(candidate);
        if (holder == nullptr || (bot != nullptr && holder == bot)) return candidate;
    }
    // Reached only when suffixes 1 to 998 are all held; this name is returned without checking who
    // holds it.
    return NameWithSuffix(base, BotSuffixLimit, BotSuffixDigits);
}

std::string QToadObjList::RenameBot(QToadObj& bot, std::string_view name) {
    // A bot outside this list, or with no document, takes the name verbatim and is not re-sorted.
    if (bot.ownerDoc != nullptr && Contains(&bot)) {
        bot.name = MakeUniqueBotName(&bot, name);
        SortByName();
    } else {
        bot.name = std::string(name);
    }
    return bot.name;
}

void QToadObjList::RemoveBot(QToadObj* bot) {
    // A bot not in the list produces no broadcast.
    if (!bots.Forget(bot)) return;
    BroadcastChange(BotListRemoved, bot);
}

QToadObj* QToadObjList::GetFirstSelectedBot() const {
    const auto found =
        std::find_if(bots.begin(), bots.end(), [](const QToadObj* bot) { return bot->selected; });
    return found == bots.end() ? nullptr : *found;
}

void QToadObjList::ClearHistory() {
    for (QToadObj* bot : bots) {
        bot->ClearHistory();
        bot->PushSnapshot(BotChangeMask);
    }
}

void QToadObjList::SortByName() {
    // Stable, so bots whose names compare equal under NameLess keep their relative order.
    bots.StableSort(
        0, [](const QToadObj* a, const QToadObj* b) { return NameLess(a->name, b->name); });
}

void QToadObjList::HandleMessage(std::int32_t message, std::int32_t, QReferenceObject*,
                                 QReferenceObject* sender) {
    if (sender == nullptr || sender->TypeId() != TypeIdBot) return;
    auto* bot = static_cast<QToadObj*>(sender);
    switch (message) {
        case MessageRestored: {
            // Prevents a restored bot from being listed twice.
            if (Contains(bot)) return;
            // Named against the bots present before it rejoins; TakeBack appends it and SortByName
            // moves it into place.
            bot->name = MakeUniqueBotName(nullptr, bot->name);
            bots.TakeBack(bots.Count(), bot);
            SortByName();
            BroadcastChange(BotListAdded, bot);
            if (bot->IsModeBits01Clear()) bot->regenLevel = 2;
            QDocumentBase* document = bot->ownerDoc;
            if (document != nullptr && document->CurrentBot() == nullptr &&
                document->Modeller() != nullptr) {
                document->Modeller()->SelectBot(*bot);
            }
            break;
        }
        case MessageDeleted:
            if (bot->IsModeBits01Clear() && !bot->AnyStateFlagSet()) bot->ReleaseObjects();
            bot->UnlinkMorph();
            // HandOver takes the bot out of the list while the bot lives on for a later
            // MessageRestored.
            bots.HandOver(bot);
            BroadcastChange(BotListRemoved, bot);
            break;
        case MessageDestroyed:
            // Unlike MessageDeleted, a destroyed bot's objects are not released here.
            bot->UnlinkMorph();
            bots.Forget(bot);
            BroadcastChange(BotListRemoved, bot);
            break;
        default:
            break;
    }
}
