#pragma once

// The duct generator's object side: it gathers the grown objects of a bot by the branch id
// the engine wrote into their records, deletes them, and puts in their place the joints and
// segments of each branch's duct (bots/duct_builders.h) as new objects of the bot.

#include <cstdint>

class QDocumentBase;
class QToadObj;

// Branch ids above this mark the parts a duct runs through.
inline constexpr std::int32_t DuctBranchIdFloor = 32767;

// Runs the duct generator over the objects of document from index firstBotObject on: every
// one of them is deleted, and (with create) each branch's joints and segments are inserted,
// owned by bot, with its tint, texture and morph-chain mark. The bot's settingA is the
// segment count (the stride to start from, and twice the distance to a node's colour
// partner); its settingB the duct value. Draws one number per joint or segment call.
// Throws KVOutOfMemoryException before any object is touched when the work buffers cannot be
// had.
void GenerateBotObjects(QDocumentBase* document, std::int32_t firstBotObject, QToadObj* bot,
                        bool create);

// Sets the engine's id counter to the highest branch serial (id - 32768) among the document's
// objects that bot does not own, 0 when there is none: the counter a regeneration of bot
// starts from, so that its branches take the same ids on every pass and no id of another
// object.
void ResetBranchIdCounter(QDocumentBase& document, const QToadObj* bot);
