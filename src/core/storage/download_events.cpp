/*
 * Hands out one shared DownloadEvents, built on the first instance() call.
 */
#include "core/storage/download_events.h"

DownloadEvents &DownloadEvents::instance() {
    static DownloadEvents events;
    return events;
}
