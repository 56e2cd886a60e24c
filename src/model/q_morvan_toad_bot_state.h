#pragma once

// QMorvanToadBotState is the undo step of a bot operation: it names the bots the operation
// touched, and stepping it moves each of them one place in its own snapshot history. The
// state follows its bots (set 0): a bot that goes away or is deleted leaves the state, and
// comes back to it when restored. Bots are kept in the order they were added.

#include "object/q_state.h"

#include <vector>

class QToadObj;

class QMorvanToadBotState : public QState {
public:
    // An empty step of the current document (which must exist).
    QMorvanToadBotState();

    // Leaves every bot, then broadcasts message 0.
    ~QMorvanToadBotState() override;

    QMorvanToadBotState(const QMorvanToadBotState&) = delete;
    QMorvanToadBotState& operator=(const QMorvanToadBotState&) = delete;

    // Adds a bot (type id 7; anything else is ignored) once and follows it.
    void AddBot(QReferenceObject* bot);

    // Moves each bot one snapshot older (older true) or newer (QToadObj::StepHistory).
    void Step(bool older) override;

    // Bots only: 0 and 1 take the bot out, 2 puts it back.
    void HandleMessage(std::int32_t message, std::int32_t a, QReferenceObject* payload,
                       QReferenceObject* sender) override;

    const std::vector<QToadObj*>& Bots() const { return bots; }

protected:
    void OnTargetDestroyed(QReferenceObject* target) override;

private:
    std::vector<QToadObj*> bots;
};
