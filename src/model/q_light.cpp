/*
 * Implements a light of a render view: its settings, an undo history of snapshot copies, up to
 * three links to scene objects and the geometry that places it relative to what its view looks at.
 * Snapshots are plain QLight copies filled by Assign and kept newest first, with snapshotCursor
 * naming the one that matches the live light; CommitUndoStep drops redo states, trims the history
 * and pushes a fresh snapshot. Each link registers the light on its object, so HandleMessage hears
 * the object and then moves, reselects, unlinks or destroys the light. Changes are announced
 * through the view's document.
 */
#include "model/q_light.h"

#include "core/check.h"
#include "core/vec3_geometry.h"
#include "model/document_view.h"
#include "model/q_document_base.h"
#include "model/q_morvan_object.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

// Snapshots are built this way and then filled by Assign.
QLight::QLight() = default;

QLight::QLight(DocumentView* owner) : view(owner) { typeId = TypeIdLight; }

// The new light starts with one snapshot of itself, so cursor 0 matches its live state; links are
// not copied, so it is registered on no object.
QLight::QLight(const QLight& from) : QReferenceObject(from) {
    typeId = TypeIdLight;
    Assign(from, *this);
    isVisibleInView = from.isVisibleInView;
    PushSnapshot();
}

QLight::~QLight() {
    ClearHistory();
    // ClearLinks unregisters the light from each linked object before the destroyed message goes
    // out.
    ClearLinks();
    Broadcast(this, MessageDestroyed, 0);
}

void QLight::Assign(const QLight& from, QLight& to) {
    to.isFalloffOn = from.isFalloffOn;
    to.isOn = from.isOn;
    to.isAtObject = from.isAtObject;
    to.brightness = from.brightness;
    to.falloffDistance = from.falloffDistance;
    to.falloffSlope = from.falloffSlope;
    to.falloffTail = from.falloffTail;
    to.view = from.view;
    to.position = from.position;
    to.colour = from.colour;
    to.shadowBlendWeights = from.shadowBlendWeights;
    to.shadowFactor = from.shadowFactor;
}

void QLight::PushSnapshot() {
    auto snapshot = std::make_unique<QLight>();
    Assign(*this, *snapshot);
    // The front is the newest snapshot, the one cursor 0 names.
    snapshots.push_front(std::move(snapshot));
}

void QLight::CommitUndoStep() {
    // A cursor above 0 means steps were undone: the snapshots in front of it are redo states,
    // dropped now that a new step is made. A negative cursor drops nothing.
    const auto redoCount = static_cast<std::size_t>(std::max(snapshotCursor, 0));
    snapshots.erase(snapshots.begin(), snapshots.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                               redoCount, snapshots.size())));
    while (snapshots.size() >= LightSnapshotLimit) snapshots.pop_back();
    snapshotCursor = 0;
    PushSnapshot();
}

void QLight::ClearHistory() {
    snapshots.clear();
    snapshotCursor = 0;
}

// Example: v = 0.5 gives (0.5, -0.5, -0.5) and v = -0.5 gives (-0.5, -0.5, 0.5); green is never
// positive.
void QLight::SetShadowParms(double v) { shadowBlendWeights = {v, -std::fabs(v), -v}; }

void QLight::SetVisibleInView(bool visible) {
    // An unchanged flag returns early so the view is not re-synchronised for nothing.
    if (visible == isVisibleInView) return;
    isVisibleInView = visible;
    if (view != nullptr) view->SyncObjectsWithView(false);
}

bool QLight::GetViewTarget(Vec3& target) const {
    target = ZERO_VEC3;
    if (!isVisibleInView || view == nullptr) return false;

    std::int32_t objectIndex = 0;
    Vec3 hitPoint;
    Vec3 normal;
    // Only the z of the hit point is kept, as the depth along the view axis.
    const bool isHit = view->PickAtPixel(0, view->FrameWidth() / 2, view->FrameHeight() / 2,
                                         objectIndex, hitPoint, normal);
    double depth = hitPoint.z;
    if (!isHit) {
        double nearest = 0.0;
        double farthest = 0.0;
        depth = view->MeasureDepthRange(nearest, farthest);
        // The negated test also replaces a NaN depth by the default.
        if (!(depth > 0.0)) depth = 1000.0 / SceneScale;
    }
    // The target lies on the view axis at that depth until the inverse view transform takes it
    // into the world.
    target = Vec3{0.0, 0.0, depth};
    view->TransformByInverseView(target);
    return isHit;
}

bool QLight::SetDistanceFromTarget(double d) {
    // The target is wanted whether or not the light is shown; the flag is switched directly
    // so that the view is not re-synchronised twice for nothing.
    Vec3 target;
    const bool wasVisible = isVisibleInView;
    isVisibleInView = true;
    GetViewTarget(target);
    isVisibleInView = wasVisible;
    // Solving |t + s u| = d gives s = -(u·t) ± sqrt((u·t)² - |t|² + d²); the larger root is the
    // far side. Example: target (0, 0, 10), light (0, 0, 30) and d = 20 give u·t = 10,
    // discriminant 400, s = 10 and position (0, 0, 20).
    Vec3 u = Vec3Sub(position, target);
    Vec3Normalize(u);
    const double ut = Vec3Dot(u, target);
    const double discriminant = ut * ut - Vec3Dot(target, target) + d * d;
    // A negative discriminant means no point of the line lies at distance d from the origin.
    if (discriminant >= 0.0 && Vec3Length(position) > Vec3Length(target)) {
        // The point t + s u of the line at distance d from the origin, on the far side.
        const double s = std::sqrt(discriminant) - ut;
        position = Vec3Add(target, Vec3Scale(u, s));
    } else {
        // The fallback keeps the light's direction from the origin and only changes its distance.
        Vec3 direction = position;
        Vec3Normalize(direction);
        position = Vec3Scale(direction, d);
    }
    return true;
}

void QLight::FollowCentre(const Vec3& centre) {
    if (isAtObject) {
        position = centre;
    } else {
        Vec3 target;
        GetViewTarget(target);
        Vec3 u = Vec3Sub(centre, target);
        Vec3Normalize(u);
        const double radius = Vec3Length(position);
        // Only a light farther out than its target has the target inside its sphere, so the ray
        // from the target must meet the sphere; otherwise the light stays where it is.
        if (radius > Vec3Length(target)) {
            Vec3 hit;
            if (IntersectRaySphere(u, target, radius, ZERO_VEC3, hit)) position = hit;
        }
    }
    // The announcement goes out in both branches, even when the light did not move.
    AnnounceChange();
}

void QLight::SetLink(std::int32_t slot, QReferenceObject* object) {
    ORBELLE_CHECK(slot >= 0 && slot < LightLinkCount);
    QReferenceObject*& link = links[static_cast<std::size_t>(slot)];
    if (link == object) return;
    // The new object is registered before the old link is dropped.
    if (object != nullptr) AddReference(object, this, 0);
    QReferenceObject* old = link;
    link = object;
    // The same object may sit in several slots; it is unregistered only when no slot links it any
    // more.
    if (old != nullptr && std::find(links.begin(), links.end(), old) == links.end()) {
        RemoveReference(old, this, 0);
    }
}

void QLight::ClearLinks() {
    // Going through SetLink unregisters each object once its last slot is emptied.
    for (std::int32_t slot = 0; slot < LightLinkCount; ++slot) SetLink(slot, nullptr);
}

void QLight::HandleMessage(std::int32_t message, std::int32_t, QReferenceObject*,
                           QReferenceObject* sender) {
    // Only objects linked in some slot are listened to.
    if (sender == nullptr || std::find(links.begin(), links.end(), sender) == links.end()) return;
    switch (message) {
        case MessageDestroyed:
            // A light goes with any object it is linked to.
            DestroySelf();
            return;
        case MessageDeleted:
            for (std::int32_t slot = 0; slot < LightLinkCount; ++slot) {
                // Every slot holding the sender is cleared, since one object may be linked more
                // than once.
                if (Link(slot) == sender) SetLink(slot, nullptr);
            }
            return;
        case MessageChanged: {
            // Only the followed link moves the light, and only when it is a scene object.
            if (sender != Link(LightLinkFollowed) || sender->TypeId() != TypeIdObject) return;
            const auto* object = static_cast<const QMorvanObject*>(sender);
            // An object without a record has no centre: following it would pull the light to
            // the origin.
            if (object->GetPartRecord() == nullptr) return;
            FollowCentre(object->GetCentre());
            return;
        }
        case MessageBecameCurrent:
            if (sender != Link(LightLinkFollowed) && sender != Link(LightLinkSecond)) return;
            if (view == nullptr) return;
            // IndexOf gives the list's count when the light is not in the view's settings list.
            view->selectedLight = view->viewSettings.lights.IndexOf(this);
            AnnounceChange();
            return;
        default:
            return;
    }
}

void QLight::OnTargetDestroyed(QReferenceObject* target) {
    for (QReferenceObject*& link : links) {
        // Slots are cleared directly, without unregistering, since the target is already gone.
        if (link == target) link = nullptr;
    }
}

void QLight::AnnounceChange() const {
    if (view == nullptr || view->Document() == nullptr) return;
    // With no view or no document nothing is sent.
    Broadcast(view->Document(), MessageChanged, DocumentChangeLights);
}
