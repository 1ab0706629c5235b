#pragma once
// Escaping of texts for the XML log and the JSON bodies telemetry writes.

#include "support/allocator/YarroSTL.h"

namespace VelmarTelemetry {

// Replaces "&", ">", "<", the double quote and the apostrophe by their entities. "&" goes first
// so that the entities of the others are not escaped again; an already escaped text therefore
// gets its "&" escaped once more, so escape each raw value exactly once.
void XmlEscapeInPlace(YarroSTL::string8& text);

// A JSON string body: backspace, tab, line feed, form feed and carriage return as "\b" "\t" "\n"
// "\f" "\r", the double quote and the backslash preceded by a backslash, other bytes below 0x20
// (the zero byte included) as "\u00XX"; every other byte, UTF-8 sequences included, unchanged.
YarroSTL::string8 JsonEscape(const YarroSTL::string8& text);

} // namespace VelmarTelemetry
