#pragma once

// Filling a document's custom-object set (the shapes bots may be built from) from an object
// file, from one primitive record or from a bot's texture containers.

#include <cstdint>
#include <string_view>

class CustomObjectSet;
class KVObjTexContainerList;
class XmlDocument;

// Reads the object file at path (byte-order marks handled) and fills the set from its object
// records with BuildCustomObjects. Returns 1, with the set unchanged, when the file cannot be
// read or is not XML; otherwise BuildCustomObjects' result. The set's document takes path as
// its file name. Throws KVOutOfMemoryException.
std::int16_t LoadCustomObjectFile(CustomObjectSet& set, std::string_view path,
                                  std::int32_t recordIndex, std::int32_t slot,
                                  std::int32_t maxCount);

// Fills the set from one source, the first given of primitive, containers and xml:
// - xml, positioned where its "KVR" follows: with recordIndex 0 or more that record (clamped
//   to the last) is taken as the primitive below; with a negative recordIndex every record
//   (at most maxCount when it is positive), shape types 26-28 left out, becomes a custom
//   object, and a file of one usable record gives two copies of it. A file whose records are
//   all of types 26-28, or that holds none, changes nothing.
// - containers: one custom object a container, with the container's texture.
// - primitive: every custom object keeps its shape but the one at slot, which becomes a copy
//   of primitive; the set grows with copies of it to slot + 1 objects.
// The selected custom object (selectedIndex, clamped) is shown, the others hidden, all at
// the origin. Then the set and its document announce the change (message 7 with slot + 1,
// or 0 for a negative slot; the document with 2) and its view, if any, is redrawn. Returns
// the object-record reader's code (0 when no file is read); a refused file changes nothing.
// Throws KVOutOfMemoryException.
std::int16_t BuildCustomObjects(CustomObjectSet& set, XmlDocument* xml, std::int32_t recordIndex,
                                std::int32_t slot, const std::uint8_t* primitive,
                                const KVObjTexContainerList* containers, std::int32_t maxCount);
