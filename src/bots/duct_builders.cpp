#include "bots/duct_builders.h"

#include "core/byte_order.h"
#include "core/crt_random.h"
#include "geometry/corner_rod_metrics.h"
#include "geometry/duct_path.h"
#include "geometry/part_record.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// cos(1.553317): the least cosine between a half piece's start direction and its chord.
const double CurvatureLimit = std::cos(1.553317);

Vec3 Unit(Vec3 v) {
    Vec3Normalize(v);
    return v;
}

// v without its part along the unit vector axis.
Vec3 Across(const Vec3& v, const Vec3& axis) {
    return Vec3Sub(v, Vec3Scale(axis, Vec3Dot(v, axis)));
}

// t reflected about the unit vector d: the end direction of the arc that leaves along t and
// whose chord runs along d.
Vec3 MirrorAbout(const Vec3& t, const Vec3& d) {
    return Vec3Sub(Vec3Scale(d, 2.0 * Vec3Dot(t, d)), t);
}

// p + q, or p - q when the two point apart.
Vec3 Bisector(const Vec3& p, const Vec3& q) {
    return Vec3Dot(p, q) < 0.0 ? Vec3Sub(p, q) : Vec3Add(p, q);
}

float DuctRandomFraction() { return static_cast<float>(CrtRand() / 32767.0); }

// The fixed part and the parameters cleared, then the type, count, fraction and white.
void StartRecord(std::uint8_t* record, ShapeType type, std::int32_t paramCount) {
    std::memset(record, 0, PartRecordFixedBytes + 4u * static_cast<std::uint32_t>(paramCount));
    const float fraction = DuctRandomFraction();
    PartRecordSetShapeType(record, type);
    StoreI32LE(record + PartRecordParamCountOffset, paramCount);
    StoreF32LE(record + PartRecordFractionOffset, fraction);
    StoreU32LE(record + PartRecordColourOffset, 0xFFFFFF);
}

void SetColour(std::uint8_t* record, const Colour& colour) {
    StoreU32LE(record + PartRecordColourOffset, ColourToRgb24(colour));
    StoreU32LE(record + PartRecordDerivedColourOffset, PackRgbHalfContrast(colour));
}

double SizeValue(const DuctNode& node, std::int32_t ductValue) {
    const double sum = node.firstSize + node.secondSize;
    return ductValue == 2 ? sum / 6.0 : sum * 0.5;
}

// What the joint and the segment at node k both derive from the nodes.
struct PieceFrame {
    Vec3 direction;     // unit chord of the node's piece
    Vec3 bend;          // node axis x direction
    Vec3 endDirection;  // the successor's axis, or the axis mirrored about the chord
    Vec3 startSide;
    Vec3 endSide;
};

PieceFrame FrameOf(std::span<const DuctNode> nodes, std::size_t k, std::int32_t ductValue) {
    const DuctNode& node = nodes[k];
    const DuctNode* previous = k >= 1 ? &nodes[k - 1] : nullptr;
    const DuctNode* next = k + 1 < nodes.size() ? &nodes[k + 1] : nullptr;
    PieceFrame frame;
    frame.direction = Unit(Vec3Sub(node.secondPoint, node.firstPoint));
    frame.bend = Vec3Cross(node.vectors[0], frame.direction);
    // The mirror image of the axis about the chord is the axis turned about the bend by
    // twice asin(|bend|); the sine is held to 1 where rounding passes it.
    frame.endDirection =
        next != nullptr ? next->vectors[0] : MirrorAbout(node.vectors[0], frame.direction);
    const auto [start, end] = DuctSideVectors(previous, node, next, frame.direction, ductValue);
    frame.startSide = Unit(start);
    frame.endSide = Unit(end);
    return frame;
}

// The byte-wise mean of two colours' bytes, rounded towards zero.
Colour MeanColour(const Colour& a, const Colour& b) {
    const auto mean = [](std::uint8_t x, std::uint8_t y) {
        return static_cast<std::int16_t>((x + y) / 2);
    };
    return ColourFromBytes(mean(ColourRedByte(a), ColourRedByte(b)),
                           mean(ColourGreenByte(a), ColourGreenByte(b)),
                           mean(ColourBlueByte(a), ColourBlueByte(b)));
}

// Selection of step 1: the nodes the stride s keeps, as path samples without directions.
std::vector<std::size_t> KeptNodes(const std::vector<DuctNode>& nodes, std::size_t s) {
    std::vector<std::size_t> kept;
    const std::size_t n = nodes.size();
    Vec3 last = nodes.front().centre;
    for (std::size_t i = 0; i < n; ++i) {
        const bool isLast = i + 1 == n;
        if (!(isLast || i + s < n)) continue;
        if (!(i % s == 0 || isLast)) continue;
        if (i != 0 && Vec3Length(Vec3Sub(nodes[i].centre, last)) < DuctMinLength) continue;
        kept.push_back(i);
        last = nodes[i].centre;
    }
    return kept;
}

// True when every half piece of the path turns less than the limit from its start direction.
bool PathIsSmooth(const std::uint8_t* block) {
    const std::int32_t count = PathBlockCount(block);
    for (std::int32_t j = 0; j + 1 < count; ++j) {
        const WidePathHalves halves =
            SplitPathSegmentWide(PathBlockPoint(block, static_cast<std::uint32_t>(j)),
                                 PathBlockPoint(block, static_cast<std::uint32_t>(j + 1)));
        for (std::size_t h = 0; h < 2; ++h) {
            const PathSample& a = halves.points[2 * h];
            const PathSample& b = halves.points[2 * h + 1];
            const Vec3 chord = Vec3Sub(b.point, a.point);
            const double cosine =
                Vec3Dot(a.direction, chord) / (Vec3Length(a.direction) * Vec3Length(chord));
            if (!(cosine >= CurvatureLimit)) return false;
        }
    }
    return true;
}

// Any unit vector across the unit direction d.
Vec3 AnyAcross(const Vec3& d) {
    Vec3 side = Vec3Cross(d, Vec3{1.0, 0.0, 0.0});
    if (Vec3Length(side) < 0.5) side = Vec3Cross(d, Vec3{0.0, 1.0, 0.0});
    return Unit(side);
}

// The nodes along the path of the samples, one per piece. The node of a piece stands at the
// piece's start, where the path passes through the kept node's centre: the gathered values
// along the path there are that node's own, so it keeps its colours and its two sizes (the
// part's size and a third of it) and takes the piece's points and directions.
std::vector<DuctNode> NodesAlong(const std::vector<DuctNode>& nodes,
                                 const std::vector<std::size_t>& kept,
                                 std::vector<PathSample>& samples) {
    const std::size_t m = samples.size();
    samples.front().direction = Vec3Sub(samples[1].point, samples[0].point);
    samples.back().direction = Vec3Sub(samples[m - 1].point, samples[m - 2].point);
    std::vector<DuctNode> along;
    along.reserve(m - 1);
    Vec3 previousSide{};
    for (std::size_t j = 0; j + 1 < m; ++j) {
        DuctNode node = nodes[kept[j]];
        const Vec3 a = samples[j].point;
        const Vec3 b = samples[j + 1].point;
        const Vec3 t = Unit(samples[j].direction);
        const Vec3 chord = Unit(Vec3Sub(b, a));
        node.firstPoint = a;
        node.secondPoint = b;
        node.centre = a;
        node.vectors[0] = t;
        node.vectors[1] = j + 2 < m ? Unit(samples[j + 1].direction) : MirrorAbout(t, chord);
        node.vectors[2] = Unit(Vec3Cross(t, chord));
        // Across the direction towards the chord: the in-plane side of the bend. A straight
        // piece has none and carries the previous piece's side across, or any side.
        Vec3 side = Vec3Cross(node.vectors[2], t);
        if (Vec3Length(side) < DuctMinLength) side = Across(previousSide, t);
        if (Vec3Length(side) < DuctMinLength) side = AnyAcross(t);
        node.sideVector = Unit(side);
        previousSide = node.sideVector;
        along.push_back(node);
    }
    return along;
}

}  // namespace

void AppendDuctNode(DuctBranch& branch, const std::array<Colour, 2>& colours, double size,
                    double secondSize, const Vec3& side, const std::array<Vec3, 3>& vectors,
                    const Vec3& centre) {
    DuctNode node;
    node.colours = colours;
    node.firstSize = size;
    node.secondSize = secondSize;
    node.sideVector = side;
    node.vectors = vectors;
    node.centre = centre;
    node.firstPoint = centre;
    node.secondPoint = centre;
    branch.nodes.push_back(node);
}

bool BuildDuctPath(DuctBranch& branch) {
    const std::vector<DuctNode>& nodes = branch.nodes;
    if (nodes.size() < 2) return false;
    // A stride below 1 has nothing to try (the modulo would divide by zero, and a negative
    // stride would count down through every integer).
    if (branch.strideCount < 1) {
        branch.strideCount = 0;
        return false;
    }
    for (; branch.strideCount > 0; --branch.strideCount) {
        const std::vector<std::size_t> kept =
            KeptNodes(nodes, static_cast<std::size_t>(branch.strideCount));
        // A path needs two points: a stride that keeps fewer fails like a bent one.
        if (kept.size() < 2) continue;
        std::vector<PathSample> samples;
        samples.reserve(kept.size());
        for (std::size_t i : kept) samples.push_back(PathSample{nodes[i].centre, Vec3{}});
        const Vec3 out = Unit(Vec3Sub(samples[0].point, samples[1].point));
        samples[0].point =
            Vec3Add(samples[0].point, Vec3Scale(out, nodes[kept[0]].firstSize * 0.5));
        for (std::size_t i = 1; i + 1 < samples.size(); ++i) {
            samples[i].direction = Vec3Add(Unit(Vec3Sub(samples[i + 1].point, samples[i].point)),
                                           Unit(Vec3Sub(samples[i].point, samples[i - 1].point)));
        }
        const PrivateBlockPtr<std::uint8_t> block = BuildPathSamples(samples);
        if (!PathIsSmooth(block.get())) continue;
        branch.nodes = NodesAlong(nodes, kept, samples);
        return true;
    }
    return false;
}

std::pair<Vec3, Vec3> DuctSideVectors(const DuctNode* previous, const DuctNode& node,
                                      const DuctNode* next, const Vec3& axis,
                                      std::int32_t ductValue) {
    if (ductValue != 2) return {node.sideVector, node.sideVector};
    const Vec3& direction = node.vectors[0];
    Vec3 start = node.sideVector;
    if (previous != nullptr) {
        const Vec3& before = previous->vectors[0];
        if (1.0 - std::fabs(Vec3Dot(before, axis)) >= DuctMinLength &&
            1.0 - std::fabs(Vec3Dot(direction, axis)) >= DuctMinLength) {
            start = Bisector(Unit(Across(before, axis)), Unit(Across(direction, axis)));
        }
    }
    Vec3 end = node.sideVector;
    if (next != nullptr) {
        const Vec3& after = next->vectors[0];
        if (1.0 - std::fabs(Vec3Dot(direction, axis)) >= DuctMinLength &&
            1.0 - std::fabs(Vec3Dot(after, direction)) >= DuctMinLength) {
            end = Bisector(Unit(Across(axis, direction)), Unit(Across(after, direction)));
        }
    }
    return {start, end};
}

bool MakeDuctJoint(std::span<const DuctNode> nodes, std::size_t k, std::int32_t ductValue,
                   std::uint8_t* record) {
    StartRecord(record, ShapeType::CornerRod, DuctJointParams);
    const DuctNode& node = nodes[k];
    const PieceFrame frame = FrameOf(nodes, k, ductValue);
    const double bendSine = std::min(Vec3Length(frame.bend), 1.0);
    const bool degenerate =
        Vec3Length(Vec3Cross(frame.startSide, frame.direction)) < DuctMinLength ||
        Vec3Length(Vec3Cross(frame.endSide, frame.endDirection)) < DuctMinLength ||
        Vec3Length(Vec3Cross(node.sideVector, frame.direction)) < DuctMinLength ||
        Vec3Length(Vec3Sub(node.secondPoint, node.firstPoint)) < DuctMinLength;
    if (degenerate) return false;
    SetColour(record, node.colours[0]);
    PartRecordSetParamVec3(record, 0, node.firstPoint);
    PartRecordSetParamVec3(record, 3, node.secondPoint);
    PartRecordSetParamVec3(record, 6, node.sideVector);
    PartRecordSetParamVec3(record, 9, frame.startSide);
    PartRecordSetParamVec3(record, 12, frame.endSide);
    PartRecordSetParam(record, 15, static_cast<float>(bendSine));
    PartRecordSetParam(record, 16, static_cast<float>(node.firstSize));
    PartRecordSetParam(record, 17, static_cast<float>(node.secondSize));
    PartRecordSetParam(record, 18, static_cast<float>(SizeValue(node, ductValue)));
    return true;
}

bool MakeDuctSegment(std::span<const DuctNode> nodes, std::size_t k, const DuctJointPart* jointPart,
                     const DuctJointPart* nextJointPart, std::uint8_t* record,
                     std::int32_t ductValue) {
    const bool measured = ductValue == 2;
    StartRecord(record, measured ? ShapeType::PlacedSolid : ShapeType::PlacedEllipsoid,
                measured ? DuctSegmentMeasuredParams : DuctSegmentParams);
    const DuctNode& node = nodes[k];
    const PieceFrame frame = FrameOf(nodes, k, ductValue);
    const double size = SizeValue(node, ductValue);
    const DuctNode& joined = k + 1 < nodes.size() ? nodes[k + 1] : node;
    SetColour(record, MeanColour(node.colours[0], joined.colours[0]));
    if (measured) {
        if (jointPart == nullptr && nextJointPart == nullptr) return false;
        SproutlingMetrics out{};
        out[9] = std::numeric_limits<double>::max();
        SproutlingShapeMetrics(out, jointPart != nullptr ? jointPart->params.data() : nullptr,
                               nextJointPart != nullptr ? nextJointPart->params.data() : nullptr,
                               jointPart != nullptr ? jointPart->part : nullptr,
                               nextJointPart != nullptr ? nextJointPart->part : nullptr);
        for (std::int32_t i = 0; i < DuctSegmentMeasuredParams; ++i) {
            PartRecordSetParam(record, i, static_cast<float>(out[static_cast<std::size_t>(i)]));
        }
        return true;
    }
    // A flange at the joint's end, or a cap at the start of the first joint.
    const bool atEnd = jointPart != nullptr;
    const Vec3 direction = atEnd ? frame.endDirection : node.vectors[0];
    const Vec3 side = atEnd ? frame.endSide : frame.startSide;
    if (Vec3Length(Vec3Cross(direction, side)) < DuctMinLength) return false;
    PartRecordSetParamVec3(record, 0, atEnd ? node.secondPoint : node.firstPoint);
    PartRecordSetParamVec3(record, 3, direction);
    PartRecordSetParamVec3(record, 6, side);
    const double s = node.secondSize;
    PartRecordSetParam(record, 9, static_cast<float>(atEnd ? 0.25 * s : size));
    PartRecordSetParam(record, 10, static_cast<float>(atEnd ? 1.1 * s : size));
    PartRecordSetParam(record, 11, static_cast<float>(atEnd ? 1.1 * s : size));
    return true;
}
