/*
 * Keeps a document's list of groups, in which the list owns each group and the group at position 0
 * is the default group, left out of sorting, deletion, RemoveAll, FindGroupByName and
 * CollectGroups. Groups added with name checking, renamed or restored get a free name and are
 * sorted by name after the default group. The list registers on each group it holds, so
 * HandleMessage learns when a group dies, is deleted undoably (it leaves the list) or is restored
 * (it comes back, renamed if its name was taken meanwhile). RenameGroup and DeleteGroup find a
 * group's list through the group's referrers rather than through this list, so they also handle a
 * group that no list holds.
 */
#include "model/q_groups.h"

#include "core/check.h"
#include "model/name_order.h"
#include "model/q_document_base.h"
#include "model/q_group.h"
#include "model/q_toad_obj.h"
#include "model/q_toad_obj_list.h"
#include "object/q_reference_trans_port.h"

#include <algorithm>
#include <memory>

namespace {

// Base name used when a group is given an empty name.
constexpr std::string_view EmptyGroupName = "Group";
constexpr int GroupSuffixDigits = 4;
constexpr std::int32_t GroupSuffixLimit = 9999;

// The list holding group, found among the group's referrers by the list type; null when no list
// refers to it.
QGroups* ListOf(const QGroup* group) {
    return static_cast<QGroups*>(group->FindReferrerByType(TypeIdGroups, 1));
}

}  // namespace

QGroups::QGroups(QDocumentBase* owner) : document(owner) {
    typeId = TypeIdGroups;
    // This first group is the default group, which the rest of the code keeps at position 0.
    AddGroup(std::make_unique<QGroup>(DefaultGroupName), true);
    if (document != nullptr) document->SetCurrentGroup(groups[0]);
}

QGroups::~QGroups() {
    // Every group leaves the list before the first one dies, so nothing that hears a group's
    // message 0 finds a group in the list.
    for (std::unique_ptr<QGroup>& group : groups.ReleaseAll()) {
        RemoveReference(group.get(), this, 0);
        group.reset();
    }
    Broadcast(this, MessageDestroyed, 0);
}

QGroup* QGroups::GetGroup(std::int32_t index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return groups[static_cast<std::size_t>(index)];
}

bool QGroups::Holds(const QGroup* group) const { return groups.Contains(group); }

void QGroups::AddGroup(std::unique_ptr<QGroup> owned, bool makeUnique) {
    ORBELLE_CHECK(owned != nullptr);
    ORBELLE_CHECK(!Holds(owned.get()));
    QGroup* group = owned.get();
    // A free name is kept as given; only a taken name is changed, so the new group never shares a
    // name with one already held.
    if (makeUnique) group->SetName(MakeUniqueGroupName(nullptr, group->GetName()));
    groups.Append(std::move(owned));
    if (makeUnique) SortByName();
    // Registering lets the list hear the group's destroyed, deleted and restored messages in
    // HandleMessage.
    AddReference(group, this, 0);
    Broadcast(this, MessageChanged, 0, std::make_unique<QReferenceTransPort>(group));
}

void QGroups::SortByName() {
    if (groups.Count() < 2) return;
    // Sorting starts at position 1, so the default group stays first; the stable sort keeps groups
    // with equal names in their earlier order.
    groups.StableSort(
        1, [](const QGroup* a, const QGroup* b) { return NameLess(a->GetName(), b->GetName()); });
}

bool QGroups::IsGroupNameFree(std::string_view name) const {
    if (groups.IsEmpty()) return true;
    // The default group's name is compared exactly and the others' without regard to case, so a
    // name differing from another group's only in case counts as taken, but not one differing from
    // the default group's.
    if (groups[0]->GetName() == name) return false;
    return std::none_of(groups.begin() + 1, groups.end(), [&](const QGroup* group) {
        return CompareNamesNoCase(group->GetName(), name) == 0;
    });
}

QGroup* QGroups::FindGroupByName(std::string_view name) const {
    // The comparison here is exact, unlike in IsGroupNameFree.
    if (groups.Count() < 2) return nullptr;
    const auto found = std::find_if(groups.begin() + 1, groups.end(),
                                    [&](const QGroup* group) { return group->GetName() == name; });
    return found == groups.end() ? nullptr : *found;
}

std::string QGroups::MakeUniqueName(const QGroup* group, std::string_view name,
                                    bool keepFreeName) const {
    std::string base(name.empty() ? EmptyGroupName : name);
    if (keepFreeName && IsGroupNameFree(base)) return base;
    CutNumericSuffix(base);
    // A group renamed to its own base name keeps it instead of getting a suffix.
    if (group != nullptr && FindGroupByName(base) == group) return base;
    // Suffixes are tried from 1 upwards and the first candidate that no group holds exactly is
    // taken: with the candidates for 1 and 2 held by other groups, the one for 3 is returned. A
    // candidate held by the group being renamed counts as free.
    for (std::int32_t n = 1; n < GroupSuffixLimit; ++n) {
        std::string candidate = NameWithSuffix(base, n, GroupSuffixDigits);
        const QGroup* holder = FindGroupByName(candidate);
        if (holder == nullptr || (group != nullptr && holder == group)) return candidate;
    }
    // When suffixes 1 to 9998 are all held, the name with 9999 is returned whether or not it is
    // taken.
    return NameWithSuffix(base, GroupSuffixLimit, GroupSuffixDigits);
}

std::string QGroups::MakeUniqueGroupName(const QGroup* group, std::string_view name) const {
    return MakeUniqueName(group, name, true);
}

// Unlike MakeUniqueGroupName, even a free name goes through suffixing here.
std::string QGroups::MakeUniqueLoadedGroupName(const QGroup* group, std::string_view name) const {
    return MakeUniqueName(group, name, false);
}

std::string QGroups::RenameGroup(QGroup* group, std::string_view name) {
    ORBELLE_CHECK(group != nullptr);
    QGroups* list = ListOf(group);
    // A group held by no list is renamed exactly as asked, with no uniqueness check.
    if (list == nullptr) {
        group->SetName(name);
    } else {
        group->SetName(list->MakeUniqueGroupName(group, name));
        // The new name can change the group's place, so the list is sorted again.
        list->SortByName();
    }
    return group->GetName();
}

void QGroups::DeleteGroup(QGroup* group, bool withObjects) {
    ORBELLE_CHECK(group != nullptr);
    QGroups* list = ListOf(group);
    if (withObjects) {
        // Objects that a bot in drawing mode generated stay with their bot; such objects are
        // registered on the bot.
        std::vector<QReferenceObject*> kept;
        // Without a list, a document or a bot list, no object is kept and every object of the
        // group is marked deleted.
        if (list != nullptr && list->document != nullptr && list->document->BotList() != nullptr) {
            for (QToadObj* bot : list->document->BotList()->Bots()) {
                // A bot for which IsModeBits01Clear holds keeps none of its objects.
                if (bot->IsModeBits01Clear()) continue;
                for (QReferenceObject* object : bot->CollectReferrersByType(TypeIdObject)) {
                    kept.push_back(object);
                }
            }
        }
        for (QReferenceObject* object : group->CollectReferrersByType(TypeIdObject)) {
            if (std::find(kept.begin(), kept.end(), object) == kept.end()) object->MarkDeleted();
        }
    }
    // The default group of its list is never marked deleted, though its objects are when
    // withObjects is set; a group held by no list always is.
    if (list == nullptr || list->GetGroup(0) != group) group->MarkDeleted();
}

void QGroups::RemoveAll() {
    if (groups.Count() < 2) return;
    // The groups leave the list before they die, so the list never holds a freed group.
    std::vector<std::unique_ptr<QGroup>> doomed = groups.ReleaseFrom(1);
    // While removing is set, HandleMessage does not look for the dying groups, which have already
    // left the list.
    removing = true;
    for (std::unique_ptr<QGroup>& group : doomed) group.reset();
    removing = false;
}

std::vector<QGroup*> QGroups::CollectGroups(std::string_view filter) const {
    std::vector<QGroup*> found;
    for (std::size_t i = 1; i < groups.Count(); ++i) {
        // An empty filter matches every group but the default one.
        if (groups[i]->GetName().starts_with(filter)) found.push_back(groups[i]);
    }
    return found;
}

void QGroups::HandleMessage(std::int32_t message, std::int32_t, QReferenceObject*,
                            QReferenceObject* sender) {
    // Only messages from groups are handled.
    if (sender == nullptr || sender->TypeId() != TypeIdGroup) return;
    auto* group = static_cast<QGroup*>(sender);
    switch (message) {
        case MessageDestroyed:
            if (!removing) groups.Forget(group);
            break;
        case MessageDeleted:
            // HandOver takes the deleted group out of the list; TakeBack puts it back when it is
            // restored.
            groups.HandOver(group);
            break;
        case MessageRestored:
            // A restore of a group still in the list changes nothing.
            if (Holds(group)) return;
            // Its name may have been taken while it was away, so it is made unique before the
            // group is appended and sorted into place; the document then hears that its groups
            // changed.
            group->SetName(MakeUniqueGroupName(nullptr, group->GetName()));
            groups.TakeBack(groups.Count(), group);
            SortByName();
            Broadcast(this, MessageChanged, 0, std::make_unique<QReferenceTransPort>(group));
            if (document != nullptr) Broadcast(document, MessageChanged, DocumentChangeGroups);
            break;
        default:
            break;
    }
}
