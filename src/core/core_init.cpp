/*
 * Sets up the private heap and the safe file writer's path quoting at process start, and frees the
 * heap at shutdown.
 */
#include "core/core_init.h"

#include "core/message_text.h"
#include "core/private_heap.h"
#include "platform/safe_file_writer.h"

void CoreInitProcess() {
    PrivateHeapCreate();
    SafeFileWriterSetPathQuote(&MessagePath);
}

void CoreShutdownProcess() { PrivateHeapDestroy(); }
