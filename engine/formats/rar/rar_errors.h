// The engine codes the RAR family reports its failures with (the messages are the engine's
// own, engine/core/tslConsts.cpp).
#pragma once

#include "engine/core/tslConsts.h"

namespace orvex::rar {

inline constexpr int kErrEofNotFound = 25173; // "EOF not found"
inline constexpr int kErrBadBlock = 25116;    // "Bad block": damaged data while extracting
inline constexpr int kErrBrokenChain = 25135; // "Broken multi-volume chain"
// A block whose data runs past the end of its volume: the file ends early.
inline constexpr int kErrUnexpectedEnd3 = kErrReading;

} // namespace orvex::rar
