#pragma once

// What a new part of a bot takes when it joins the scene, shared by the tools that make bot
// parts: the looks of a fresh record, and the record made a scene object of its bot.

#include "bots/sproutling_engine.h"

#include <array>
#include <cstdint>
#include <span>

class QKVAction;
class QMorvanObject;
class QMorvanObjects;
class QRenderView;
class QToadObj;

// A record buffer of the engine's size, and a view of one.
using EngineRecordBuffer = std::array<std::uint8_t, EngineRecordBufferBytes>;
using EngineRecord = std::span<std::uint8_t, EngineRecordBufferBytes>;

// The view a bot is grown for: the action's own, else its document's render view; null without.
QRenderView* BotViewOf(const QKVAction& action);

// What the engine reads of view (SproutlingEngine::SetView): its picture's size, focal
// length, view matrix and camera.
EngineView EngineViewOfRenderView(const QRenderView& view);

// The looks of a fresh bot part: its derived colour is its colour packed at half contrast, its
// glow colour white at intensity 1.
void SetFreshBotPartLooks(std::uint8_t* record);

// The record's length when it is a whole part record inside the buffer (80 bytes at least, a
// parameter count and an extension that are not negative); 0 otherwise.
std::uint32_t BotPartRecordBytes(EngineRecord record);

// Appends the record as a new scene object of bot: the collection copies exactly the record's
// bytes out of the buffer (and rebuilds the scene geometry), the object points back to the bot
// with the bot's offset from it, and takes the bot's tint and texture. Its seed point is the
// engine's newest when seeds grew past seedsBefore, else the one the record makes. Null,
// changing nothing, for a buffer that holds no whole record. Throws KVOutOfMemoryException or
// std::bad_alloc.
QMorvanObject* AppendBotPart(QMorvanObjects& objects, EngineRecord record, QToadObj& bot,
                             const SproutlingEngine& engine, std::uint32_t seedsBefore);
