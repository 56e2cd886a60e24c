/*
 * Command-line driver for regenerating bots in saved scenes. RunBotRegenTool checks the verb, and
 * LoadedScene reads the file. The part block is then either hashed as read, or Regenerate picks a
 * bot, points the mouse action's regeneration state at the bot's first object and the scene's
 * view, runs a full regeneration, saves the document and optionally hashes the result. Each
 * failure writes a "botgrow:" line to err and returns its own exit status.
 */
#include "modeller/bot_regen_tool.h"

#include "core/message_text.h"
#include "core/sha256.h"
#include "geometry/part_block.h"
#include "model/q_document_base.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "model/q_toad_obj.h"
#include "model/q_toad_obj_list.h"
#include "modeller/q_kv_action.h"
#include "scenefile/loaded_scene.h"
#include "scenefile/scene_file_reader.h"
#include "scenefile/scene_file_writer.h"

#include <ostream>
#include <string>

namespace {

std::string BlockHash(const QDocumentBase& document) {
    const QMorvanObjects* objects = document.Objects();
    // A document without objects or a block hashes empty input, so all such scenes print the same
    // digest.
    if (objects == nullptr || objects->Block() == nullptr) return Sha256Hex({});
    // Only the header plus the record bytes in use are hashed, never reserved room past them.
    return Sha256Hex(std::span(objects->Block(), PartBlockHeaderBytes + objects->RecordBytes()));
}

// True when the scene was read; otherwise tells why not.
bool Loaded(const LoadedScene& scene, std::string_view path, std::ostream& err) {
    // Notices are printed whether or not the load succeeded.
    for (const std::string& notice : scene.notices) err << "botgrow: " << notice << '\n';
    if (scene.result == SceneLoaded) return true;
    err << "botgrow: " << SceneLoadFailureText(scene.result, path, scene.failure, scene.isUnopened)
        << '\n';
    return false;
}

int Regenerate(std::string_view scenePath, std::string_view outPath, bool hash, std::ostream& out,
               std::ostream& err) {
    LoadedScene scene(scenePath);
    if (!Loaded(scene, scenePath, err)) return BotToolUnreadable;
    QDocumentBase& document = scene.document;
    QKVAction* action = MouseActionOf(document);
    QToadObj* bot = document.CurrentBot();
    // RegenerateBot works on the document's current bot, so the first listed bot is made current
    // when none is.
    if (bot == nullptr && document.BotList() != nullptr && !document.BotList()->Bots().empty()) {
        bot = document.BotList()->Bots().front();
        document.SetCurrentBot(bot);
    }
    if (action == nullptr || bot == nullptr) {
        err << "botgrow: the scene holds no bot (" << MessagePath(scenePath) << ")\n";
        return BotToolNoBot;
    }
    // The engine grows the bot from its values, as choosing it as the current bot would load.
    bot->LoadIntoEngine();
    // The bot's objects begin at its first object (at the end of the list without one).
    const QMorvanObjects& objects = *document.Objects();
    // The default of Count means a bot that owns no objects starts at the end of the list.
    action->regeneration.firstBotObject = objects.Count();
    for (std::int32_t i = 0; i < objects.Count(); ++i) {
        if (objects.At(i)->OwnerBot() == bot) {
            action->regeneration.firstBotObject = i;
            break;
        }
    }
    // Regeneration draws into the loaded scene's own view.
    action->view = &scene.view;
    // Without this flag, RegenerateBot skips a bot whose regenLevel is above 0.
    action->regeneration.regenerationAllowed = 1;
    // Passing true forces a full pass. A nonzero result means the geometry rebuild or the view
    // refresh threw.
    if (action->RegenerateBot(true) != 0) {
        err << "botgrow: the regenerated scene could not be built (" << MessagePath(scenePath)
            << ")\n";
        return BotToolRegenFailed;
    }
    std::string failure;
    const std::int16_t saved =
        SaveSceneFile(document, outPath, SceneSaveMode::Everything, &scene.settings, {}, &failure);
    if (saved != SceneSaved) {
        // The writer's own failure text is preferred; the output path is shown only when that text
        // is empty.
        err << "botgrow: " << SceneSaveMessage(saved) << " ("
            << (failure.empty() ? MessagePath(outPath) : failure) << ")\n";
        return BotToolNotSaved;
    }
    // The hash is taken from the document in memory after the save, not from the written file.
    if (hash) out << BlockHash(document) << '\n';
    return 0;
}

}  // namespace

int RunBotRegenTool(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
    InitModeller();
    // The --hash verb takes exactly one scene path.
    if (args.size() == 2 && args[0] == "--hash") {
        LoadedScene scene(args[1]);
        if (!Loaded(scene, args[1], err)) return BotToolUnreadable;
        out << BlockHash(scene.document) << '\n';
        return 0;
    }
    const bool hash = args.size() == 4 && args[3] == "--hash";
    // --regen takes exactly two paths, optionally followed by --hash. For example, "--regen a b
    // --hash" has size 4 with hash true, while "--regen a b x" is rejected.
    if (args.size() >= 3 && args[0] == "--regen" && (args.size() == 3 || hash)) {
        return Regenerate(args[1], args[2], hash, out, err);
    }
    err << "usage: botgrow --regen SCENE OUT [--hash]\n       botgrow --hash SCENE\n";
    return BotToolUsage;
}
