#pragma once

// The pieces of making a part that the update step (UpdateBot) and the draw step (BotDrawStep)
// share, defined in update_step.cpp: the place and turns of a mirror copy, the shape and
// variant codes with the gradient column, the part's colour and the fill of its record.

#include <cstdint>

class SproutlingEngine;

// How a mirror copy reflected in y turns turnB: the update step negates it, the draw step
// reflects it about 90000 (a quarter turn).
enum class MirrorTurnY { Negate, AboutQuarterTurn };

// Brings turnA and turnB within one turn and, with mirror copies on, resets the signs for the
// unmirrored part (copyIndex 0) or counts the copy down and reflects the seed's place, the
// turns and the signs for the planes copy copyIndex of the mask mirrors in.
void MirrorStepCopy(SproutlingEngine& e, MirrorTurnY turnY);

// The shape and variant codes of the part about to be made, the growth range and gradient
// column that register 10 gives (the column within 0..previewWidth - 2) and the normalised
// shape and variant levels. Returns the
// gradient fraction that "kvfUGrad" colouring blends the two sampled columns by (0 without it).
double TakeShapeCodes(SproutlingEngine& e);

// The colour word 0xRRGGBB of the prepared part: sampled from the gradient ("kvfUGrad", with
// its draws), blended between the two source records by the gradient column, or the source
// record's own; the serial colours win when the engine's flag is set.
std::uint32_t PartStepColour(SproutlingEngine& e, double fraction);

// Writes the prepared part into record (EngineRecordBufferBytes): shape type, extension size,
// parameters, id (the serial + 32768 with mode-word bit 5, else 0), colour, position and
// rotation; word 60 is 0.
void FillPartStepRecord(SproutlingEngine& e, std::uint8_t* record, std::uint32_t colour);
