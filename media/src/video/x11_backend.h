// The X11 backend's parts, shared between its files.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "video/capture.h"

namespace tolvenar::video::x11 {

// Declares how capture sources on an X display are listed, located and started as threads. The
// listing and lookup work on an open connection, while the two starts take the display's name; a
// source is named by its kind and id throughout.
std::vector<CaptureSource> list_sources(Display* display);
std::optional<SourceRect> source_rect(Display* display, std::uint64_t kind, std::uint64_t id);
// Iconic, hidden, or not mapped.
bool minimised(Display* display, Window window);

Result<CaptureThread> start_primary(const std::string& display, std::uint64_t kind, std::uint64_t id,
                                    const PrimarySettings& settings, CaptureEnds ends, ReportSender report);
Result<CaptureThread> start_fallback(const std::string& display, std::uint64_t kind, std::uint64_t id,
                                     CaptureEnds ends, ReportSender report);

}  // namespace tolvenar::video::x11
