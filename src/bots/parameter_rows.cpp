// Engine operations the growth step uses between its random choices: saving and restoring the
// parameter rows around a breeding step, the symmetric copy count, the five value envelopes
// and the seed-point grid a generation is judged by.

#include "bots/sproutling_engine.h"
#include "core/float_convert.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

// Columns 0..20 of a row are saved and restored; column 21 stays.
constexpr std::uint32_t SavedRowColumns = 21;
// A whole work-table row in bytes, used when rows are shifted; the copies move only the first
// SavedRowColumns floats.
constexpr std::uint32_t ParamRowBytes = EngineParamColumnCount * sizeof(float);

// The grid holds at most 16 x 16 x 16 cells of one byte.
constexpr std::int32_t SeedGridLargestSide = 16;
// 4096 bytes hold mode 6's 16-cube of byte cells; the smaller modes use the front of the same
// buffer.
constexpr std::uint32_t SeedGridBytes =
    SeedGridLargestSide * SeedGridLargestSide * SeedGridLargestSide;

// The grid side for each measuring mode. Any other mode gives 0, and the measure answers with 0;
// mode 4 also gets 0 from the measure despite its side of 1.
std::int32_t SeedGridSide(std::int16_t mode) {
    switch (mode) {
        case 2:
        case 3:
        case 5:
            return 3;
        case 4:
            return 1;
        case 6:
            return 16;
        default:
            return 0;
    }
}

// The larger of value and floor, as the envelopes' limits take it.
double EnvelopeAtLeast(double value, double floor) { return value < floor ? floor : value; }

}  // namespace

// Shifts the work rows once, at i == 0. It then copies columns 0..20 of each parameter table into
// work row `row` for i == 0, and into work row i for each later i. The copy comes from parameter
// row 0, except with count 11, where rows 1..9 scoring at least 1 copy their own row. Example: row
// 3, count 1 moves work rows 3..9 to 4..10 and writes parameter row 0 into work row 3.
void SproutlingEngine::SaveParameterRows(std::int16_t row, std::int16_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t destination = i == 0 ? row : i;
        const bool ownRow = count == 11 && i < 10 && rowScores[static_cast<std::size_t>(i)] >= 1;
        const std::uint32_t source = ownRow ? static_cast<std::uint32_t>(i) : 0;
        // Row 10 moves nothing because 10 - row is 0, and a negative row skips the shift.
        if (i == 0 && row >= 0 && row <= 10) {
            // Work rows row..9 move down to row+1..10; rows 11 and 12 are never touched.
            for (auto& table : workTables) {
                float* at = table.get() + row * EngineParamColumnCount;
                std::memmove(at + EngineParamColumnCount, at,
                             static_cast<std::size_t>(10 - row) * ParamRowBytes);
            }
        }
        // Destinations past the table's rows are dropped, so a count above EngineParamRowCount
        // copies nothing for the later i.
        if (destination < 0 || destination >= static_cast<std::int32_t>(EngineParamRowCount)) {
            continue;
        }
        for (std::uint32_t k = 0; k < EngineParamTableCount; ++k) {
            std::memcpy(workTables[k].get() + destination * EngineParamColumnCount,
                        &Param(k, source, 0), SavedRowColumns * sizeof(float));
        }
    }
}

// Undoes the save's shift. Parameter rows 0 and 1 both take work row 0, and each row i from 2 to 9
// takes work row i - 1. Only columns 0..20 are written.
void SproutlingEngine::RestoreParameterRows() {
    for (std::uint32_t k = 0; k < EngineParamTableCount; ++k) {
        for (std::uint32_t i = 0; i < 10; ++i) {
            const std::uint32_t from = i == 0 ? 0 : i - 1;
            std::memcpy(&Param(k, i, 0), workTables[k].get() + from * EngineParamColumnCount,
                        SavedRowColumns * sizeof(float));
        }
    }
}

void SproutlingEngine::CountMaskCopies() {
    // One copy plus one per set bit of the low byte: mask 0x2A has three bits, so 4 copies. Higher
    // bits only switch mirrorOn on, and this method never switches it off.
    copyCount = static_cast<std::uint16_t>(1 + std::popcount(symmetryMask & 0xFFu));
    if (symmetryMask != 0) mirrorOn = 1;
}

// A nonzero amount rescales the envelopes and resets each value to its top. A zero amount moves
// each value one step along its curve for the current place in the breeding period.
void SproutlingEngine::StepEnvelopes(float amount) {
    if (amount != 0.0f) {
        // Without a run to count the growth is at its start.
        const double x = generationCountdown != 0
                             ? (generationCountdown - 0.8 * growthCounter) / generationCountdown
                             : 1.0;
        // Envelopes 0 and 4 follow the amount, and 1 to 3 follow x. A countdown of 100 with a
        // counter of 50 gives x = (100 - 40) / 100 = 0.6.
        std::array<double, 5> inputs{amount, x, x, x, amount};
        const std::int32_t level = TruncToInt32(breedLevel);
        // At breed level 7 or -7 the inputs become squared percentages instead, with envelope e
        // reading slot percentOf[e]: 50 percent gives 0.25.
        if (level == 7 || level == -7) {
            constexpr std::array<std::size_t, 5> percentOf{2, 0, 0, 1, 3};
            for (std::size_t e = 0; e < inputs.size(); ++e) {
                const double p = envelopePercent[percentOf[e]] * 0.01;
                inputs[e] = p * p;
            }
        }
        for (std::size_t e = 0; e < breedRates.size(); ++e) {
            BreedRate& rate = breedRates[e];
            const double s = inputs[e];
            double t = 0.0;
            switch (rate.code) {
                case 1:
                    t = s;
                    break;
                case 2:
                    t = std::sqrt(s);
                    break;
                case 3:
                    t = s * s;
                    break;
                // A rate with any other code keeps its limits, but the loop below still resets its
                // value and span from them.
                default:
                    continue;
            }
            // The fifth envelope is the variation factor, never below 1.
            rate.lo = static_cast<float>(EnvelopeAtLeast(rate.lo2 * t, e == 4 ? 1.0 : 0.0));
            // hi never falls below the new lo, so span is never negative.
            rate.hi = static_cast<float>(EnvelopeAtLeast(rate.hi2 * t, rate.lo));
        }
        for (BreedRate& rate : breedRates) {
            rate.value = rate.hi;
            rate.span = rate.hi - rate.lo;
        }
        return;
    }

    // The step divides by q - 1 and takes the counter modulo q: with fewer than two bots a
    // period there is no step to take.
    if (breedPeriod <= 0) return;
    const std::int32_t q = generationCountdown / breedPeriod;
    if (q < 2) return;
    const std::int32_t m = growthCounter % q;
    // u falls from 1 at m = 0 to 0 at m = q - 1. With q 5 and m 2, u is 0.5, so code 3 sits at lo
    // + 0.25 span and code 2 at about lo + 0.71 span.
    const double u = static_cast<double>((q - 1) - m) / (q - 1);
    const double v = 1.0 / (q - 1);
    for (BreedRate& rate : breedRates) {
        double value = rate.value;
        switch (rate.code) {
            case 1:
                // Code 1 takes a fixed span / (q - 1) off the current value on each call and stops
                // at lo. Codes 2 and 3 instead recompute from m.
                value = EnvelopeAtLeast(rate.value - v * rate.span, rate.lo);
                break;
            case 2:
                value = EnvelopeAtLeast(std::sqrt(u) * rate.span + rate.lo, rate.lo);
                break;
            case 3:
                value = EnvelopeAtLeast(u * u * rate.span + rate.lo, rate.lo);
                break;
            default:
                break;
        }
        rate.value = static_cast<float>(value);
    }
}

// Drops seed points into cells over the grid box and returns a count whose meaning depends on
// mode. With keepGrid, earlier cells stay and only points first..last-1 are added. Without it, the
// grid is cleared and every point is added.
std::int32_t SproutlingEngine::MeasureSeedPointGrid(std::int32_t first, std::int32_t last,
                                                    bool keepGrid, std::int16_t mode) {
    // The buffer is replaced when it is missing or holds fewer than SeedGridBytes.
    if (!gridBuffer || static_cast<std::int64_t>(gridBufferRows) * gridBufferCols < SeedGridBytes) {
        gridBuffer = PrivateAllocBlock<std::uint8_t>(SeedGridBytes);
        gridBufferRows = SeedGridLargestSide;
        gridBufferCols = SeedGridLargestSide * SeedGridLargestSide;
    }
    std::uint8_t* grid = gridBuffer.get();
    const auto points = static_cast<std::int32_t>(seedPoints.Count());
    if (!keepGrid) {
        std::memset(grid, 0, SeedGridBytes);
        first = 0;
        last = points;
    }
    first = std::clamp(first, 0, points);
    last = std::clamp(last, first, points);
    const std::int32_t n = SeedGridSide(mode);
    // This check comes after the clearing, so mode 4 and unknown modes still empty the grid when
    // keepGrid is false.
    if (n == 0 || mode == 4) return 0;

    // Extents of one unit or less per cell use cells of size 1, zero and inverted boxes included,
    // so the divisions below never divide by zero.
    const auto cellSize = [n](float lo, float hi) {
        const float size = (hi - lo) / static_cast<float>(n);
        return size <= 1.0f ? 1.0f : size;
    };
    const float sizeX = cellSize(gridBoxMin.x, gridBoxMax.x);
    const float sizeY = cellSize(gridBoxMin.y, gridBoxMax.y);
    const float sizeZ = cellSize(gridBoxMin.z, gridBoxMax.z);
    const auto inside = [n](std::int32_t g) { return g >= 0 && g < n; };

    std::int32_t newCells = 0;
    std::array<std::int32_t, 3> lowest{999, 999, 999};
    std::array<std::int32_t, 3> highest{-999, -999, -999};
    for (std::int32_t i = first; i < last; ++i) {
        const SeedPoint& point = seedPoints[static_cast<std::uint32_t>(i)];
        if ((point.flags & 1u) != 0) continue;
        const double ix = RoundToInt(point.x);
        const double iy = RoundToInt(point.y);
        const double iz = RoundToInt(point.z);
        // The oblique projection of the grid.
        const double a = TruncToInt32((ix + 2.0 * iy - 4.0 * iz + 29834.0) * 0.5);
        const double b = TruncToInt32((iy - 2.0 * iz + 15349.0) - (ix - 864.0) * 0.5);
        const double c = TruncToInt32((iz - 16000.0) * -0.75);
        const std::int32_t gx = TruncToInt32((a - gridBoxMin.x) / sizeX);
        const std::int32_t gy = TruncToInt32((b - gridBoxMin.y) / sizeY);
        const std::int32_t gz = TruncToInt32((c - gridBoxMin.z) / sizeZ);
        // Points outside the n-cube count toward no mode.
        if (!inside(gx) || !inside(gy) || !inside(gz)) continue;
        // x runs fastest and z slowest; mode 2 uses only the y, x part.
        const std::int32_t index = (gz * n + gy) * n + gx;
        switch (mode) {
            case 2: {
                std::uint8_t& cell = grid[gy * n + gx];
                // Keeps the highest z per column, so a column hit only at z 0 adds nothing to the
                // sum.
                cell = static_cast<std::uint8_t>(std::max<std::int32_t>(cell, gz));
                break;
            }
            case 3: {
                // One bit per cell, first cell in the top bit, so 27 cells fit in four bytes.
                // newCells counts only bits set by this call, but the bounding box grows for every
                // point, including cells already set.
                std::uint8_t& byte = grid[index / 8];
                const auto bit = static_cast<std::uint8_t>(0x80u >> (index % 8));
                if ((byte & bit) == 0) {
                    byte = static_cast<std::uint8_t>(byte | bit);
                    ++newCells;
                }
                const std::array<std::int32_t, 3> g{gx, gy, gz};
                for (std::size_t axis = 0; axis < 3; ++axis) {
                    lowest[axis] = std::min(lowest[axis], g[axis]);
                    highest[axis] = std::max(highest[axis], g[axis]);
                }
                break;
            }
            case 5:
                // Marks the hit cell 255 and raises each cell within two steps on every axis,
                // stopping at 255. With n 3 that reaches the whole grid.
                grid[index] = 255;
                for (std::int32_t z = std::max(gz - 2, 0); z <= std::min(gz + 2, n - 1); ++z) {
                    for (std::int32_t y = std::max(gy - 2, 0); y <= std::min(gy + 2, n - 1); ++y) {
                        for (std::int32_t x = std::max(gx - 2, 0); x <= std::min(gx + 2, n - 1);
                             ++x) {
                            std::uint8_t& cell = grid[(z * n + y) * n + x];
                            if (cell < 255) ++cell;
                        }
                    }
                }
                break;
            default:  // 6
                if (grid[index] < 255) ++grid[index];
                break;
        }
    }

    std::int32_t result = 0;
    switch (mode) {
        case 2:
            for (std::int32_t i = 0; i < n * n; ++i) result += grid[i];
            break;
        case 3: {
            // Two or fewer new cells are returned as they are. Otherwise the result is the square
            // root of new cells times box volume: 4 new cells in a 2 x 2 x 1 box give sqrt(16) =
            // 4.
            if (newCells <= 2) return newCells;
            double cells = newCells;
            for (std::size_t axis = 0; axis < 3; ++axis) cells *= highest[axis] - lowest[axis] + 1;
            result = TruncToInt32(std::sqrt(cells));
            break;
        }
        case 5:
            // Counts cells near a hit that were not themselves hit.
            for (std::int32_t i = 0; i < n * n * n; ++i) result += grid[i] != 0 && grid[i] != 255;
            break;
        default:  // 6: mirrored pairs along each row
            // For each of the n * n x-rows, counts positions i whose mirror n - 1 - i is also
            // occupied. With n 16 that is at most 8 per row and 2048 in all.
            for (std::int32_t row = 0; row < n * n; ++row) {
                const std::uint8_t* cells = grid + row * n;
                for (std::int32_t i = 0; i < n / 2; ++i)
                    result += cells[i] != 0 && cells[n - 1 - i] != 0;
            }
            break;
    }
    return result;
}
