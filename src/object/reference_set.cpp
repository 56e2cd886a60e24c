#include "object/reference_set.h"

namespace {

std::uint64_t NextSerial() {
    static std::uint64_t serial = 0;
    return ++serial;
}

}  // namespace

std::size_t ReferenceSet::Find(const QReferenceObject* object) const {
    if (isIndexed) {
        auto found = indexOf.find(object);
        return found == indexOf.end() ? entries.size() : found->second;
    }
    // A hole holds null, which is never a member.
    if (object == nullptr) return entries.size();
    for (std::size_t i = frontIndex; i < entries.size(); ++i) {
        if (entries[i].object == object) return i;
    }
    return entries.size();
}

void ReferenceSet::BuildIndex() {
    indexOf.clear();
    indexOf.reserve(entries.size());
    for (std::size_t i = frontIndex; i < entries.size(); ++i) {
        if (entries[i].object != nullptr) indexOf.emplace(entries[i].object, i);
    }
    isIndexed = true;
}

bool ReferenceSet::Insert(QReferenceObject* object) {
    if (Find(object) != entries.size()) return false;
    entries.push_back(Entry{object, NextSerial()});
    try {
        if (isIndexed) {
            indexOf.emplace(object, entries.size() - 1);
        } else if (entries.size() > IndexedFromCount) {
            BuildIndex();
        }
    } catch (...) {
        // The set stays as it was: the entry is taken back and an index half built goes.
        entries.pop_back();
        if (!isIndexed || indexOf.size() != memberCount) {
            indexOf.clear();
            isIndexed = false;
        }
        throw;
    }
    ++memberCount;
    return true;
}

bool ReferenceSet::Erase(QReferenceObject* object) {
    const std::size_t at = Find(object);
    if (at == entries.size()) return false;
    entries[at] = Entry{};
    if (isIndexed) indexOf.erase(object);
    --memberCount;
    while (frontIndex < entries.size() && entries[frontIndex].object == nullptr) ++frontIndex;
    const std::size_t holeCount = entries.size() - memberCount;
    if (memberCount == 0) {
        entries.clear();
        frontIndex = 0;
    } else if (holeCount > memberCount && holeCount > 8) {
        Squeeze();
    }
    return true;
}

bool ReferenceSet::Contains(const QReferenceObject* object) const {
    return Find(object) != entries.size();
}

bool ReferenceSet::ContainsEntry(const Entry& entry) const {
    const std::size_t at = Find(entry.object);
    return at != entries.size() && entries[at].serial == entry.serial;
}

QReferenceObject* ReferenceSet::First() const {
    return memberCount == 0 ? nullptr : entries[frontIndex].object;
}

void ReferenceSet::Snapshot(std::vector<Entry>& out) const {
    out.clear();
    out.reserve(memberCount);
    for (const Entry& entry : entries) {
        if (entry.object != nullptr) out.push_back(entry);
    }
}

std::vector<QReferenceObject*> ReferenceSet::Members() const {
    std::vector<QReferenceObject*> members;
    members.reserve(memberCount);
    ForEach([&](QReferenceObject* object) { members.push_back(object); });
    return members;
}

void ReferenceSet::Clear() {
    entries.clear();
    indexOf.clear();
    isIndexed = false;
    memberCount = 0;
    frontIndex = 0;
}

void ReferenceSet::Squeeze() {
    std::size_t kept = 0;
    for (const Entry& entry : entries) {
        if (entry.object == nullptr) continue;
        entries[kept] = entry;
        if (isIndexed) indexOf[entry.object] = kept;
        ++kept;
    }
    entries.resize(kept);
    frontIndex = 0;
}
