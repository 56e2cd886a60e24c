/*
 * Implements the ordered light list of a view's settings, and keeps the view's selected light
 * index, view->selectedLight, naming the same light while lights leave and come back. The list
 * registers on each light, so HandleMessage hears lights die or be deleted and restored undoably.
 * deletedPlaces records where an undoably deleted light stood and whether it was selected, and
 * currentWhenJoined records which light was selected when each one joined. FollowDeparture and
 * FollowReturn use those records, and every caller shown runs them only after the list itself has
 * changed, so Count() already reflects the removal or return. Bulk operations copy, reset or
 * restore lights through QLight::Assign and the lights' snapshots.
 */
#include "model/q_lights.h"

#include "core/check.h"
#include "core/scalar_maths.h"
#include "model/document_view.h"
#include "model/q_morvan_object.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

QLights::QLights() { typeId = TypeIdLights; }

QLights::~QLights() {
    RemoveAll();
    Broadcast(this, MessageDestroyed, 0);
}

void QLights::AddLight(std::unique_ptr<QLight> light) {
    ORBELLE_CHECK(light != nullptr);
    // Room is reserved and the join record made before the light is registered, so an allocation
    // failure there leaves it unregistered and the unique_ptr deletes it.
    lights.Reserve(lights.Count() + 1);
    const QLight* current = nullptr;
    // The selected index is checked against the list before this light joins; an index out of
    // range records no selected light.
    if (view != nullptr && view->selectedLight >= 0 && view->selectedLight < Count()) {
        current = At(view->selectedLight);
    }
    currentWhenJoined.emplace_back(light.get(), current);
    AddReference(light.get(), this, 0);
    lights.Append(std::move(light));
    // The broadcast index is the new light's, the last one.
    Broadcast(this, MessageChanged, Count() - 1);
}

std::unique_ptr<QLight> QLights::RemoveLightAt(std::int32_t index, bool deleteLight) {
    ORBELLE_CHECK(index >= 0 && index < Count());
    std::unique_ptr<QLight> light = lights.Release(static_cast<std::size_t>(index));
    // The selected index is fixed while the light's join record still exists, since
    // FollowDeparture may return to the light recorded there; only then is the record forgotten.
    FollowDeparture(light.get(), index);
    ForgetJoin(light.get());
    // A light handed to the caller stays registered, so the list hears it deleted or restored
    // later.
    if (!deleteLight) return light;
    // Unregistering before the unique_ptr goes out of scope keeps the list from hearing the
    // light's destroyed message.
    RemoveReference(light.get(), this, 0);
    return nullptr;
}

void QLights::RemoveAll() {
    currentWhenJoined.clear();
    // Unregistering first keeps this list from hearing its own lights die.
    for (std::unique_ptr<QLight>& light : lights.ReleaseAll()) {
        RemoveReference(light.get(), this, 0);
        light.reset();
    }
}

std::int32_t QLights::IndexOf(const QLight* light) const {
    // Find gives no value for a light not held, and Count() stands for it.
    return static_cast<std::int32_t>(lights.Find(light).value_or(lights.Count()));
}

void QLights::SyncFrom(const QLights& other) {
    if (Count() != other.Count()) {
        RemoveAll();
        // With different counts the lights are rebuilt by the copy constructor, which leaves them
        // unlinked with one snapshot each.
        for (const QLight* light : other.lights) AddLight(std::make_unique<QLight>(*light));
    } else {
        for (std::size_t i = 0; i < lights.Count(); ++i)
            QLight::Assign(*other.lights[i], *lights[i]);
    }
    if (view != nullptr) view->SyncObjectsWithView(false);
}

void QLights::CopyFrom(const QLights& other) {
    RemoveAll();
    for (const QLight* from : other.lights) {
        auto light = std::make_unique<QLight>(view);
        QLight::Assign(*from, *light);
        // Assign does not copy visibility, so the new lights are hidden; each gets one snapshot of
        // what it now holds.
        light->PushSnapshot();
        AddLight(std::move(light));
    }
}

void QLights::RestoreSnapshots() {
    for (QLight* light : lights) {
        const auto& snapshots = light->Snapshots();
        // A cursor that has walked off either end of the history names no snapshot.
        if (light->snapshotCursor < 0 ||
            static_cast<std::size_t>(light->snapshotCursor) >= snapshots.size()) {
            continue;
        }
        // The cursor counts from the newest snapshot: cursor 1 restores the state one step back.
        QLight::Assign(*snapshots[static_cast<std::size_t>(light->snapshotCursor)], *light);
    }
}

void QLights::CollectLinkedObjectIds(IdSet& ids) const {
    ids = IdSet();
    if (view != nullptr && view->isDelegate) return;
    // Two passes put the ids of lights that keep their distance before those of lights at their
    // object.
    for (const bool atObject : {false, true}) {
        for (const QLight* light : lights) {
            // Lights that are off, or that belong to the other pass, are skipped.
            if (!light->isOn || light->isAtObject != atObject) continue;
            QReferenceObject* followed = light->Link(LightLinkFollowed);
            if (followed == nullptr || followed->TypeId() != TypeIdObject) continue;
            const auto* object = static_cast<const QMorvanObject*>(followed);
            // A selected object taken out of the block keeps its mark but has no index.
            if (object->IsSelected() && object->IsPresentInBlock()) ids.Insert(object->Index());
        }
    }
}

void QLights::DeleteAllLights() {
    // Visibility is read before the lights are freed, since afterwards none is left to ask.
    const bool wasShown = std::any_of(lights.begin(), lights.end(),
                                      [](const QLight* light) { return light->IsVisibleInView(); });
    RemoveAll();
    if (wasShown && view != nullptr) view->SyncObjectsWithView(false);
}

void QLights::SetDefaultLights() {
    DeleteAllLights();
    struct DefaultLight {
        double brightness;
        Vec3 direction;
    };
    // The directions are normalised below: the first, about (0.383, 0.866, 0.5), has length about
    // 1.071 and puts its light near (1430, 3236, 1868); the second has length about 1.225 and puts
    // its light near (2309, 2309, -2309).
    const DefaultLight defaults[] = {
        {0.8, Vec3{std::sin(PI / 8.0), std::sin(PI / 3.0), std::cos(PI / 3.0)}},
        {0.5, Vec3{std::cos(PI / 4.0), std::sin(PI / 4.0), -std::cos(PI / 4.0)}},
    };
    for (const DefaultLight& entry : defaults) {
        auto light = std::make_unique<QLight>(view);
        light->colour = ColourFromBytes(255, 255, 255);
        light->isOn = true;
        light->isAtObject = false;
        light->brightness = entry.brightness;
        // Both lights stand 4000 from the origin, along their directions.
        Vec3 direction = entry.direction;
        Vec3Normalize(direction);
        light->position = Vec3Scale(direction, 4000.0);
        // One snapshot each gives the history a state at cursor 0.
        light->PushSnapshot();
        AddLight(std::move(light));
    }
}

void QLights::HandleMessage(std::int32_t message, std::int32_t, QReferenceObject*,
                            QReferenceObject* sender) {
    if (sender == nullptr || sender->TypeId() != TypeIdLight) return;
    auto* light = static_cast<QLight*>(sender);
    // The index is taken before the list changes, since FollowDeparture needs the place the light
    // left.
    std::int32_t index = IndexOf(light);
    switch (message) {
        case MessageDestroyed: {
            // A light that dies while in the undo history cannot come back, so its recorded place
            // is dropped.
            std::erase_if(deletedPlaces, [light](const auto& kept) { return kept.light == light; });
            const bool wasHeld = lights.Forget(light);
            if (wasHeld) FollowDeparture(light, index);
            ForgetJoin(light);
            // A light the list did not hold, such as one deleted undoably earlier, dies without
            // the view being prepared or a broadcast.
            if (!wasHeld) return;
            break;
        }
        case MessageDeleted: {
            const std::optional<std::size_t> place = lights.HandOver(light);
            // HandOver gives no place for a light the list does not hold, and the message is then
            // ignored.
            if (!place) return;
            const bool wasCurrent = view != nullptr && view->selectedLight == index;
            deletedPlaces.push_back(DeletedPlace{light, *place, wasCurrent});
            FollowDeparture(light, index);
            // Links are dropped so that the deleted light no longer hears or refers to scene
            // objects.
            light->ClearLinks();
            break;
        }
        case MessageRestored: {
            // A light already in the list is not added again; the view is still prepared and the
            // change broadcast with its index.
            if (index != Count()) break;
            std::size_t place = lights.Count();
            bool wasCurrent = false;
            const auto kept = std::find_if(deletedPlaces.begin(), deletedPlaces.end(),
                                           [light](const auto& p) { return p.light == light; });
            if (kept != deletedPlaces.end()) {
                // The recorded place is clamped to the count: a light deleted from place 3 when
                // only two lights remain comes back at place 2, the end. Without a record it goes
                // to the end.
                place = std::min(kept->place, place);
                wasCurrent = kept->wasCurrent;
                deletedPlaces.erase(kept);
            }
            lights.TakeBack(place, light);
            index = static_cast<std::int32_t>(place);
            FollowReturn(index, wasCurrent);
            break;
        }
        default:
            return;
    }
    if (view != nullptr) view->PrepareLights();
    Broadcast(this, MessageChanged, index);
}

void QLights::FollowDeparture(const QReferenceObject* light, std::int32_t index) {
    if (view == nullptr) return;
    std::int32_t& current = view->selectedLight;
    // A selected light after the one that left moves down one place, to keep naming the same
    // light.
    if (current > index) {
        --current;
        return;
    }
    // A selected light before the one that left is unaffected.
    if (current != index) return;
    const auto joined = std::find_if(currentWhenJoined.begin(), currentWhenJoined.end(),
                                     [light](const auto& entry) { return entry.first == light; });
    std::int32_t next = Count();
    // Example: with A, B, C and B selected when D joined at 3, D leaving while selected makes B,
    // index 1, selected again; if B is gone or not held, the light now at D's place is taken,
    // clamped to the last: min(3, 2) = 2.
    if (joined != currentWhenJoined.end() && joined->second != nullptr) {
        next = IndexOf(joined->second);
    }
    if (next == Count()) next = std::min(index, Count() - 1);
    // An empty list would give -1; the index is held at 0.
    current = std::max(next, 0);
}

void QLights::FollowReturn(std::int32_t index, bool wasCurrent) {
    if (view == nullptr) return;
    std::int32_t& current = view->selectedLight;
    // A light that left while selected is selected again.
    if (wasCurrent) {
        current = index;
    } else if (current >= index && current < Count() - 1) {
        ++current;
    }
}

void QLights::ForgetJoin(const QReferenceObject* light) {
    std::erase_if(currentWhenJoined, [light](const auto& entry) { return entry.first == light; });
    // Lights that joined while this one was selected lose that record, so FollowDeparture never
    // looks for a light that is gone.
    for (auto& entry : currentWhenJoined) {
        if (entry.second == light) entry.second = nullptr;
    }
}

void QLights::ClearHistory() {
    for (QLight* light : lights) {
        light->ClearHistory();
        // ClearHistory has put the cursor at 0, which then names this snapshot.
        light->PushSnapshot();
    }
}

void QLights::OnTargetDestroyed(QReferenceObject* target) {
    // The target is no longer a light by now; only its address is compared.
    std::int32_t index = 0;
    while (index < Count() && static_cast<const QReferenceObject*>(At(index)) != target) ++index;
    // The selected index is only fixed when the list actually held the light.
    if (lights.Forget(target)) FollowDeparture(target, index);
    ForgetJoin(target);
}
