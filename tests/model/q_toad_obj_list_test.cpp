/*
 * Tests QToadObjList, which owns a document's bots, keeps them sorted by name without regard to
 * case, and can make a name unique by giving it a three-digit suffix. It also checks that the list
 * follows a bot's deletion and restoration, unlinks a deleted bot from its morph chain, destroys
 * every bot it still owns, reports the first selected bot, and renames bots without clashes. Bots
 * are added through the document's list, which takes ownership of each one.
 */
#include "model/q_toad_obj_list.h"

#include "core/operation_log.h"
#include "model/q_document_base.h"
#include "model/q_toad_obj.h"
#include "model_test_objects.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using model_test::CurrentDocumentScope;
using model_test::HeardLog;
using model_test::Recorder;

// With makeUnique false the name is kept exactly as given, so duplicate names can be set up on
// purpose.
QToadObj* AddBot(QDocumentBase& document, const char* name, bool makeUnique = true) {
    auto owned = std::make_unique<QToadObj>(&document);
    QToadObj* bot = owned.get();
    bot->name = name;
    document.BotList()->AddBot(std::move(owned), makeUnique);
    return bot;
}

std::vector<std::string> Names(const QToadObjList& list) {
    std::vector<std::string> names;
    for (const QToadObj* bot : list.Bots()) names.push_back(bot->name);
    return names;
}

TEST(QToadObjList, NamingSequences) {
    QDocumentBase document;
    AddBot(document, "Bot", false);
    AddBot(document, "Bot", false);
    // An empty name takes the base Bot; with two bots named Bot already, the first free suffix is
    // 001, then 002.
    EXPECT_EQ(AddBot(document, "")->name, "Bot-001");
    EXPECT_EQ(AddBot(document, "")->name, "Bot-002");
    AddBot(document, "Bot-005");
    // bot-005 clashes with Bot-005 when case is ignored, so it is renumbered; the test expects
    // bot-001.
    EXPECT_EQ(AddBot(document, "bot-005")->name, "bot-001");
    EXPECT_FALSE(document.BotList()->IsBotNameFree("BOT-005"));
    // CountBotsNamed counts only the exact name, giving 2 for the two bots added without being
    // made unique.
    EXPECT_EQ(document.BotList()->CountBotsNamed("Bot"), 2);
    // A null bot asks for a name free across the whole list; Spinner is unused, so it comes back
    // unchanged.
    EXPECT_EQ(document.BotList()->MakeUniqueBotName(nullptr, "Spinner"), "Spinner");
}

TEST(QToadObjList, ABotKeepsItsOwnNameWhenItIsTheOnlyHolder) {
    QDocumentBase document;
    QToadObj* spinner = AddBot(document, "Spinner-004");
    AddBot(document, "Spinner-001");
    // The suffixed name is renumbered to the lowest suffix not taken, 002 here because Spinner-001
    // exists, while an unsuffixed name that only this bot holds stays as it is.
    EXPECT_EQ(document.BotList()->MakeUniqueBotName(spinner, "Spinner-004"), "Spinner-002");
    QToadObj* plain = AddBot(document, "Plain");
    EXPECT_EQ(document.BotList()->MakeUniqueBotName(plain, "Plain"), "Plain");
}

TEST(QToadObjList, BotsAreSortedByNameWithoutCase) {
    QDocumentBase document;
    for (const char* name : {"cherry", "apple", "Banana"}) AddBot(document, name);
    EXPECT_EQ(Names(*document.BotList()), (std::vector<std::string>{"apple", "Banana", "cherry"}));
    // Sorting ignores case, but FindBotByName matches case exactly.
    EXPECT_EQ(document.BotList()->FindBotByName("Banana"), document.BotList()->Bots()[1]);
    EXPECT_EQ(document.BotList()->FindBotByName("banana"), nullptr);
}

TEST(QToadObjList, DestroyingAListOfFiveBotsDestroysAllFive) {
    QDocumentBase document;
    HeardLog log;
    std::vector<std::unique_ptr<Recorder>> listeners;
    for (int i = 0; i < 5; ++i) {
        QToadObj* bot = AddBot(document, "Bot");
        listeners.push_back(std::make_unique<Recorder>("listener", &log, TypeIdPlain));
        QReferenceObject::AddReference(bot, listeners.back().get(), 0);
    }
    // RemoveAll destroys each bot, so each of the five listeners hears exactly one
    // MessageDestroyed.
    document.BotList()->RemoveAll();
    EXPECT_TRUE(document.BotList()->Bots().empty());
    std::size_t destroyed = 0;
    for (const auto& heard : log) destroyed += heard.message == MessageDestroyed ? 1 : 0;
    EXPECT_EQ(destroyed, 5u);
}

TEST(QToadObjList, ListOwnsBotsOfNoDocument) {
    // Such a bot's destructor never reaches the list; the list must not loop on it.
    auto list = std::make_unique<QToadObjList>();
    for (int i = 0; i < 3; ++i) list->AddBot(std::make_unique<QToadObj>(nullptr), true);
    // Bots of no document still get the base name Bot and suffixes from the list.
    EXPECT_EQ(Names(*list), (std::vector<std::string>{"Bot", "Bot-001", "Bot-002"}));
    list.reset();
}

TEST(QToadObjList, DeletedBotLeavesItsMorphChainAndTheList) {
    CurrentDocumentScope document;
    QToadObj* a = AddBot(*document, "a");
    QToadObj* b = AddBot(*document, "b");
    QToadObj* c = AddBot(*document, "c");
    // A chain a, b, c with a as its head, linked both ways by hand.
    a->morphHead = 1;
    a->morphNext = b;
    b->morphPrev = a;
    b->morphNext = c;
    c->morphPrev = b;
    document->BeginOperation("delete");
    // Deleting b removes it from the list and splices a to c, and b's own links are cleared.
    b->MarkDeleted();
    EXPECT_EQ(Names(*document->BotList()), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(a->morphNext, c);
    EXPECT_EQ(c->morphPrev, a);
    EXPECT_EQ(b->morphPrev, nullptr);
}

TEST(QToadObjList, RestoredBotComesBackUniqueAndIsSelectedInTheModeller) {
    // The operation log is pointed at a temporary file and switched on, so the selection command
    // sent on restoration can be read back afterwards.
    const std::filesystem::path path =
        std::filesystem::path(testing::TempDir()) / "orbelle_bot_select.log";
    std::filesystem::remove(path);
    const std::uint8_t loggingOn = 1;
    OperationLogSetPath(path.string());
    OperationLogSetSwitch(&loggingOn);
    {
        CurrentDocumentScope document;
        QToadObj* bot = AddBot(*document, "Spinner");
        document->BeginOperation("delete");
        bot->MarkDeleted();
        // A new Spinner takes the name while the first one is away.
        AddBot(*document, "Spinner");

        // On restoration the list re-adds the bot, renames it Spinner-001 to avoid the clash, and
        // raises its regenLevel to 2.
        bot->MarkCreated();
        QReferenceObject::Broadcast(bot, MessageRestored, 0);

        EXPECT_EQ(Names(*document->BotList()),
                  (std::vector<std::string>{"Spinner", "Spinner-001"}));
        EXPECT_EQ(bot->name, "Spinner-001");
        EXPECT_EQ(bot->regenLevel, 2);
    }
    // Logging is switched off and the path cleared before the file is read back.
    OperationLogSetSwitch(nullptr);
    OperationLogSetPath("");
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("CommandEvent: theEvent.type=KVSelectToad\n"), std::string::npos);
    std::filesystem::remove(path);
}

TEST(QToadObjList, FirstSelectedBot) {
    QDocumentBase document;
    // An empty list has no selected bot.
    EXPECT_EQ(document.BotList()->GetFirstSelectedBot(), nullptr);
    AddBot(document, "a");
    QToadObj* b = AddBot(document, "b");
    QToadObj* c = AddBot(document, "c");
    c->selected = 1;
    b->selected = 1;
    // b is returned because it comes first in list order, even though c was selected before it.
    EXPECT_EQ(document.BotList()->GetFirstSelectedBot(), b);
}

TEST(QToadObjList, RenameBotKeepsNamesUniqueInTheList) {
    CurrentDocumentScope document;
    AddBot(*document, "Spinner");
    QToadObj* bot = AddBot(*document, "Zed");
    // Renaming to a taken name adds a suffix, and the list re-sorts, so the renamed bot now comes
    // last, after Spinner.
    EXPECT_EQ(document->BotList()->RenameBot(*bot, "Spinner"), "Spinner-001");
    EXPECT_EQ(document->BotList()->Bots().back(), bot);
    QToadObj loose(nullptr);
    // A bot outside the list gets the requested name unchanged, even though Spinner is taken in
    // the list.
    EXPECT_EQ(document->BotList()->RenameBot(loose, "Spinner"), "Spinner");
}

}  // namespace
