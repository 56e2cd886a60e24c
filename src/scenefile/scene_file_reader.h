#pragma once

// The scene file reader: a scene file ("KVXMLFile" root, version 2.1) into a scene document
// and its render view, with the settings the view keeps no field for yet. When the file is
// not XML, the document's own file (QDocumentBase::filePath, which the modeller sets and the
// player leaves empty) is read as a binary part block; a document without one refuses it.
//
// The reader reads the whole file into memory aside and checks it before it changes the
// document: a file refused with any code leaves the document, its view and its lists as they
// were (only the document's file version takes the version the file states), so a caller
// may keep showing the old scene.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class QDocumentBase;
struct SceneSettings;

// Results of LoadSceneFile.
inline constexpr std::int16_t SceneLoaded = 0;
inline constexpr std::int16_t SceneUnreadable = 1;  // unreadable, or its part block refused
inline constexpr std::int16_t SceneInvalid = 2;     // no object records, or a refused binary block
inline constexpr std::int16_t SceneNewerVersion = 3;
inline constexpr std::int16_t SceneOutOfMemory = 4;  // while the scene geometry was built

// Scene files, XML or binary part blocks, of more bytes than this are refused before they
// are read; no real scene or part block comes near it.
inline constexpr std::size_t MaxSceneFileBytes = std::size_t{256} << 20;

// How much of a file's start the readers look at before they read the rest: the blanks,
// declarations and comments before the root element, and the root's start tag, end within it.
inline constexpr std::size_t FileStartBytes = std::size_t{1} << 20;

// Why a file's first bytes show it is not an XML file with the root element root (its kind, as
// "scene" or "bot", goes into the reason: "not a bot file (its first element is <KVXMLFile>, not
// <Toad>)"; "not a scene file (a comment does not end within its first 1,048,576 bytes)");
// empty when they may begin one, or when a file shorter than FileStartBytes ends before they
// can tell (the parse then says where it ends).
std::string FileStartRefusal(std::span<const std::uint8_t> head, std::string_view root,
                             std::string_view kind);

// The program's own file version, version x 100.
inline constexpr std::int32_t SceneFileVersion = 210;

// What a person is told when a scene cannot be loaded: the message for a file of a newer
// version, for memory running out, or for any other failure; empty for SceneLoaded.
const char* SceneLoadMessage(std::int16_t result);

// What a program that reads scene files tells of one it did not load, from the reader's
// result, failureText and isUnopened (LoadSceneFile's). A file that could not be opened (it is
// missing, may not be read, or is no regular file) is told by its path and the reason alone
// ("PATH: No such file or directory"), since nothing in it is at fault; a file that was read
// and refused by the result's message with the path and the reason in brackets
// ("Cannot load file. ... (PATH: holds no scene)"), the path alone when failureText is empty.
std::string SceneLoadFailureText(std::int16_t result, std::string_view path,
                                 std::string_view failureText, bool isUnopened);

// What a person is told of a texture whose image could not be loaded: its picture file is
// not in the file, or the picture in the file cannot be read.
inline constexpr const char* MissingImageMessage = "Can't find image file in Maps path.";

// The notice of one such texture: the message with the image's path, or, when the file names
// none, with the scene's path and the texture's name.
std::string MissingImageNotice(std::string_view scenePath, std::string_view textureName,
                               std::string_view imagePath);

// The notice, for the programs that play or draw a scene, of a texture whose image could not
// be read: "SCENE: the texture image "IMAGE" could not be read: REASON", the image named by
// its path, or, when the file names none, by the texture's name.
std::string UnreadImageNotice(std::string_view scenePath, std::string_view textureName,
                              std::string_view imagePath, std::string_view reason);

// Version text as the file states it ("2.1") to version x 100, rounded half away from zero;
// 0 for a text that is no number.
std::int32_t SceneVersionFromText(std::string_view text);

// Reads the scene file at path into document (expected fresh: no objects, groups, textures
// or bots) and its render view, when it has one: camera, fog layers and lights go into the
// view's settings; groups, objects, textures and bots into the document; everything else
// into settings, when given. The document's part block is replaced. Returns one of the
// results above; a bot whose custom objects are refused refuses the file. The file is read
// once, and refused unread when it is not a regular file (a named pipe would never end) or has
// more than MaxSceneFileBytes. When the file is refused other than for its newer version,
// failureText (when given) receives the path and why ("PATH: holds no scene", "PATH: ends before
// the root element closes (2,500 bytes)", "PATH: its version \"nan\" is not a finite number"),
// the path and any text of the file quoted through MessagePath and MessageQuote; when it loads,
// it is emptied. notices (when given)
// receives what the person loading the scene is to be told although it loaded: one notice per
// value read in place of the file's ("PATH: its star count 2147483647 is out of range (0 to
// 1,000,000); it is read as 1,000,000", the star count held to MostStars and the shadow
// density to ShadowDensityTaken, the values the view then keeps and a save writes), then one
// UnreadImageNotice per texture whose image could not be loaded (the texture keeps what the
// file said of it and saves it back). It is emptied when the file is refused.
// isUnopened (when given) tells whether the file could not be opened at all
// (SceneFileAside::isUnopened). KVOutOfMemoryException raised outside the geometry build passes
// to the caller.
std::int16_t LoadSceneFile(QDocumentBase& document, std::string_view path,
                           SceneSettings* settings = nullptr, std::string* failureText = nullptr,
                           std::vector<std::string>* notices = nullptr, bool* isUnopened = nullptr);

// A scene file read whole and checked by ReadSceneFileAside, kept until ApplySceneFileAside
// puts it into a document. A caller that must not lose the document it has (the modeller's
// load) reads aside first and empties the document only for a file that can be loaded.
class SceneFileAside {
public:
    SceneFileAside();
    SceneFileAside(SceneFileAside&&) noexcept;
    SceneFileAside& operator=(SceneFileAside&&) noexcept;
    ~SceneFileAside();

    // The file's version x 100 as its root states it; none when the file was not read that
    // far (or is a binary part block).
    std::optional<std::int32_t> fileVersion;

    // What the person loading the scene into the modeller is to be told although it can be
    // loaded: one notice per value read in place of the file's (as LoadSceneFile's), then one
    // MissingImageNotice per texture whose image could not be loaded.
    std::vector<std::string> notices;
    // The same values' notices, then the textures' UnreadImageNotice, with the reason, as
    // LoadSceneFile gives them.
    std::vector<std::string> imageNotices;

    // True when the file could not be opened or read at all: it is missing, may not be read,
    // or is no regular file (a folder, a named pipe, a device). A file whose first bytes or
    // size were looked at and refused, or that was read and found bad, leaves it false.
    bool isUnopened = false;

    struct Contents;
    std::unique_ptr<Contents> contents;  // null unless the read succeeded
};

// The first half of LoadSceneFile: reads the file at path and checks it whole into aside,
// without changing document (which only lends itself to the textures read, which share an
// image the document already holds). When the file is not XML, binaryPath (empty: none) is
// read as a binary part block, as LoadSceneFile reads the document's own file. Returns
// SceneLoaded, SceneUnreadable, SceneInvalid or SceneNewerVersion; failureText as
// LoadSceneFile's. Throws KVOutOfMemoryException.
std::int16_t ReadSceneFileAside(QDocumentBase& document, std::string_view path,
                                std::string_view binaryPath, SceneFileAside& aside,
                                std::string* failureText = nullptr);

// The second half of LoadSceneFile: puts what aside holds into document (expected emptied),
// its file version included, and empties aside. Returns SceneLoaded, SceneUnreadable or
// SceneInvalid when the geometry refuses the records, SceneOutOfMemory when memory runs out
// while it is built; the document then holds no objects. settings (when given) receives the
// file's other settings on success. Throws KVOutOfMemoryException outside the geometry build.
std::int16_t ApplySceneFileAside(QDocumentBase& document, SceneFileAside& aside,
                                 SceneSettings* settings = nullptr);
