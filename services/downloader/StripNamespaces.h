#pragma once
// The bare method name of a qualified function name, the name under which a call is re-posted to
// an object's own thread.

#include <QByteArray>

namespace Velmar {

// The text after the last "::" (all of it when there is none).
QByteArray _stripNamespaces(const char* qualifiedName);

} // namespace Velmar
