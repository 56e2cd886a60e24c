/*
 * Stores an error code, a message and a system error number.
 */
#include "imaging/pl_text_exception.h"

#include <utility>

PLTextException::PLTextException(std::int32_t errorCode, std::string errorText, int errorNumber)
    : code(errorCode), text(std::move(errorText)), systemError(errorNumber) {}
