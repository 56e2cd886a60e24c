/*
 * Fills a document's custom-object set from one of three sources and then announces the change.
 * BuildCustomObjects picks the source: the records of an XML object file (all of them through
 * InsertAllRecords, or one of them taken as a primitive), a bot's texture containers
 * (InsertContainers), or one primitive that replaces a single slot (InsertWithPrimitive). Each
 * filler empties the set's document through Rebuild, which drops the set's references to the old
 * objects, and then adds prepared records through Insert, which gives the set a reference to each
 * new object. LoadCustomObjectFile opens the file, enters its root element and hands over to
 * BuildCustomObjects.
 */
#include "scenefile/custom_object_file.h"

#include "core/byte_order.h"
#include "core/xml_document.h"
#include "geometry/part_record.h"
#include "geometry/primitive_record.h"
#include "model/custom_object_set.h"
#include "model/document_view.h"
#include "model/kv_obj_tex_container.h"
#include "model/q_document_base.h"
#include "model/q_morvan_object.h"
#include "model/q_morvan_objects.h"
#include "scenefile/object_records.h"

#include <algorithm>
#include <vector>

namespace {

// Message 7 codes: the set's document announces its objects changed.
constexpr std::int32_t CustomObjectsChanged = 2;

// InsertAllRecords leaves records of these three shape types out of the set.
bool IsDuctType(const std::uint8_t* record) {
    const std::int32_t type = LoadI32LE(record + PartRecordShapeTypeOffset);
    return type >= 26 && type <= 28;
}

// The selected custom object is shown, every other one hidden; all stand at the origin.
void PrepareRecord(std::uint8_t* record, std::int32_t index, std::int32_t selected) {
    // Only the hidden bit changes and the other flag bits stay: with selected 1, index 0 gets the
    // bit set and index 1 gets it cleared.
    std::uint8_t& flags = record[PartRecordFlagsOffset];
    flags = static_cast<std::uint8_t>(index == selected ? flags & ~PartFlagHidden
                                                        : flags | PartFlagHidden);
    for (std::uint32_t i = 0; i < 3; ++i)
        StoreF32LE(record + PartRecordPositionOffset + 4 * i, 0.0f);
}

// Empties the set's document: the set stops listening to its objects first.
void Rebuild(CustomObjectSet& set) {
    // Each object drops the reference that Insert gave the set before the list is cleared.
    QMorvanObjects& objects = *set.Document()->Objects();
    for (std::int32_t i = 0; i < objects.Count(); ++i) {
        QReferenceObject::RemoveReference(objects.At(i), &set, 0);
    }
    objects.ClearAll();
}

QMorvanObject* Insert(CustomObjectSet& set, const std::uint8_t* record) {
    // When the document takes no object from the record, the result is null and no reference is
    // added; the callers go on with the next record.
    QMorvanObject* object =
        set.Document()->Objects()->InsertPartRecord(record, PartInsertOptions{}, nullptr);
    if (object != nullptr) QReferenceObject::AddReference(object, &set, 0);
    return object;
}

// Every record of the file, as the set's objects.
void InsertAllRecords(CustomObjectSet& set, const PartRecordList& records, std::int32_t maxCount) {
    // The usable record is looked for before anything is removed, so a file whose records are all
    // of types 26 to 28 returns here with the set's old objects still in place.
    const auto usable = std::find_if(records.begin(), records.end(),
                                     [](const auto& r) { return !IsDuctType(r.get()); });
    if (usable == records.end()) return;
    Rebuild(set);
    std::int32_t count = static_cast<std::int32_t>(records.size());
    // maxCount only cuts: with 5 records, maxCount 3 gives 3, while maxCount 0 or 8 leaves 5.
    // Skipped records still use up their index.
    if (maxCount > 0 && maxCount <= count) count = maxCount;
    // selectedIndex is only lowered. A negative one stays negative, and no object is then shown.
    set.selectedIndex = std::min(set.selectedIndex, count - 1);
    const std::uint8_t* taken = nullptr;
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint8_t* record = records[static_cast<std::size_t>(i)].get();
        if (IsDuctType(record)) continue;
        PrepareRecord(record, i, set.selectedIndex);
        Insert(set, record);
        taken = record;
    }
    // A bot is built from two custom objects: one usable record stands for both.
    if (taken == nullptr) taken = usable->get();
    // Copies fill the set up to two objects. Each copy takes the next index, so with one record
    // and selectedIndex 0 the copy at index 1 is hidden.
    while (set.ObjectCount() < 2) {
        PartRecordPtr copy = ClonePrimitive(taken, true, 1.0);
        PrepareRecord(copy.get(), set.ObjectCount(), set.selectedIndex);
        Insert(set, copy.get());
    }
}

void InsertContainers(CustomObjectSet& set, KVObjTexContainerList& containers) {
    Rebuild(set);
    // An empty list first gets a container through AddContainerFromFile, and the count is taken
    // after that.
    if (containers.Count() == 0) containers.AddContainerFromFile();
    const std::int32_t count = static_cast<std::int32_t>(containers.Count());
    // This clamp runs after the count, so it takes into account a container that was just added.
    set.selectedIndex = std::min(set.selectedIndex, count - 1);
    for (std::int32_t i = 0; i < count; ++i) {
        const KVObjTexContainer* container = containers.GetAt(static_cast<std::uint32_t>(i));
        PartRecordPtr copy = ClonePrimitive(container->Record(), false, 1.0);
        PrepareRecord(copy.get(), i, set.selectedIndex);
        QMorvanObject* object = Insert(set, copy.get());
        // The texture is set only when the object was inserted and the container has a texture.
        if (object != nullptr && container->Texture() != nullptr) {
            object->SetTexture(container->Texture(), true);
        }
    }
}

void InsertWithPrimitive(CustomObjectSet& set, const std::uint8_t* primitive, std::int32_t slot) {
    // The records are cloned from the current objects before Rebuild clears those objects.
    std::vector<PartRecordPtr> records;
    const QMorvanObjects& objects = *set.Document()->Objects();
    for (std::int32_t i = 0; i < objects.Count(); ++i) {
        const std::uint8_t* own = objects.At(i)->GetPartRecord();
        // The slot gets the primitive, and so does any object that has no part record of its own.
        records.push_back(ClonePrimitive(i == slot || own == nullptr ? primitive : own, true, 1.0));
    }
    // The slot is widened to 64 bits, so slot + 1 cannot overflow. With 2 objects and slot 4,
    // copies are added at 2, 3 and 4. A negative slot adds nothing and replaces nothing.
    while (static_cast<std::int64_t>(records.size()) < std::int64_t{slot} + 1) {
        records.push_back(ClonePrimitive(primitive, true, 1.0));
    }
    Rebuild(set);
    // Compared as unsigned: a negative index selects the last object too.
    const auto last = static_cast<std::uint32_t>(records.size() - 1);
    if (static_cast<std::uint32_t>(set.selectedIndex) > last) {
        set.selectedIndex = static_cast<std::int32_t>(last);
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        PrepareRecord(records[i].get(), static_cast<std::int32_t>(i), set.selectedIndex);
        Insert(set, records[i].get());
    }
}

}  // namespace

std::int16_t BuildCustomObjects(CustomObjectSet& set, XmlDocument* xml, std::int32_t recordIndex,
                                std::int32_t slot, const std::uint8_t* primitive,
                                const KVObjTexContainerList* containers, std::int32_t maxCount) {
    // With no document, the result is 0 and nothing is broadcast or redrawn.
    if (set.Document() == nullptr) return 0;
    std::int32_t code = QSectLoaded;
    PartRecordPtr filePrimitive;
    // The file is read only when neither a primitive nor containers are given. A refused or empty
    // file leaves primitive null, and the set unchanged, but the announcements below still run.
    if (primitive == nullptr && containers == nullptr && xml != nullptr) {
        PartRecordList records;
        code = ReadQSect(records, *xml);
        if (code == QSectLoaded && !records.empty()) {
            if (recordIndex >= 0) {
                // recordIndex is clamped to the last record: with 3 records, an index of 7 takes
                // record 2.
                const auto at = std::min<std::size_t>(static_cast<std::size_t>(recordIndex),
                                                      records.size() - 1);
                // filePrimitive owns the clone, so it lives until InsertWithPrimitive below has
                // used it.
                filePrimitive = ClonePrimitive(records[at].get(), true, 1.0);
                primitive = filePrimitive.get();
            } else {
                InsertAllRecords(set, records, maxCount);
            }
        }
    }
    if (containers != nullptr) {
        // The default container a list gets when it is empty belongs to the bot's list.
        InsertContainers(set, const_cast<KVObjTexContainerList&>(*containers));
    } else if (primitive != nullptr) {
        InsertWithPrimitive(set, primitive, slot);
    }

    // slot 0 sends 1 and slot 3 sends 4, while any negative slot sends 0.
    QReferenceObject::Broadcast(&set, MessageChanged, slot >= 0 ? slot + 1 : 0);
    // The view's lights are prepared and its objects synced with the new set before it redraws.
    if (DocumentView* view = set.view) {
        view->PrepareLights();
        view->SyncObjectsWithView(false);
        view->RedrawAll(true);
        view->Redraw(true);
    }
    QReferenceObject::Broadcast(set.Document(), MessageChanged, CustomObjectsChanged);
    return static_cast<std::int16_t>(code);
}

std::int16_t LoadCustomObjectFile(CustomObjectSet& set, std::string_view path,
                                  std::int32_t recordIndex, std::int32_t slot,
                                  std::int32_t maxCount) {
    XmlDocument xml;
    // A file that cannot be loaded returns 1 before the document or its path is touched.
    if (!xml.Load(path)) return 1;
    // Without a document the result is 0, and the path is not recorded.
    if (set.Document() == nullptr) return 0;
    set.Document()->filePath = std::string(path);
    // The object records stand under the file's root element.
    const std::int32_t root = xml.Element(0)->firstChild;
    // Finding the root by its own name and entering it leaves the document among the root's
    // children, where ReadQSect looks for the records element.
    if (root == 0 || !xml.FindElement(xml.GetElementName(root)) || !xml.EnterElement()) return 1;
    return BuildCustomObjects(set, &xml, recordIndex, slot, nullptr, nullptr, maxCount);
}
