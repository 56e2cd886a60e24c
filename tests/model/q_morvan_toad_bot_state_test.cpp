/*
 * Checks that a QMorvanToadBotState appended to the document's change list takes each bot once and
 * ignores a non-bot, steps every held bot's history back and forth, and drops a bot that is
 * destroyed while it holds it.
 */
#include "model/q_morvan_toad_bot_state.h"

#include "model/q_document_base.h"
#include "model/q_toad_obj.h"
#include "model/q_toad_obj_list.h"
#include "model_test_objects.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using model_test::CurrentDocumentScope;
using model_test::Recorder;

QToadObj* AddStateBot(QDocumentBase& document, const char* name) {
    auto owned = std::make_unique<QToadObj>(&document);
    QToadObj* bot = owned.get();
    bot->name = name;
    document.BotList()->AddBot(std::move(owned), true);
    return bot;
}

TEST(QMorvanToadBotState, StepsItsBotsAndHearsTheirDeletion) {
    CurrentDocumentScope document;
    QToadObj* a = AddStateBot(*document, "A");
    QToadObj* b = AddStateBot(*document, "B");
    a->bt[2] = 1.0f;
    a->CommitSnapshot();
    b->bt[2] = 2.0f;
    b->CommitSnapshot();
    document->BeginOperation("edit");
    auto* state = new QMorvanToadBotState();
    document->AppendToChangeList(state);
    Recorder plain("plain", nullptr);
    state->AddBot(&plain);
    state->AddBot(a);
    state->AddBot(b);
    state->AddBot(a);
    // Four adds give two bots: the plain Recorder is not a bot and the second add of a is a
    // duplicate; the test expects one undo step recorded for them.
    EXPECT_EQ(state->Bots().size(), 2u);
    EXPECT_EQ(state->UndoStepHistory().size(), 1u);
    // Stepping back undoes the committed snapshot, so each bot's bt[2] returns to 0.
    state->Step(true);
    EXPECT_EQ(a->bt[2], 0.0f);
    EXPECT_EQ(b->bt[2], 0.0f);

    // A bot destroyed while the state holds it leaves the state.
    std::unique_ptr<QToadObj> owned = document->BotList()->TakeBot(b);
    owned.reset();
    ASSERT_EQ(state->Bots().size(), 1u);
    state->Step(false);
    EXPECT_EQ(a->bt[2], 1.0f);
}

}  // namespace
