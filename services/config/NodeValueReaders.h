#pragma once
// Typed reads of one child (or attribute) of the node a document stands on. Each returns whether
// the value was there and converted, and writes the target only then. Numbers are read the same
// way whatever the process locale is.

#include <QString>
#include <QtGlobal>

class INodeDocument;

namespace server {

bool readNodeText(INodeDocument* doc, const char* name, QString& out);
// False only for the text "false" in any letter case.
bool readNodeBool(INodeDocument* doc, const char* name, bool& out);
// A decimal number after optional blanks and sign; whatever follows it is ignored.
bool readNodeInt64(INodeDocument* doc, const char* name, qint64& out);
// As readNodeInt64; a leading "-" wraps around.
bool readNodeUInt64(INodeDocument* doc, const char* name, quint64& out);
// A floating-point number with "." as the decimal point.
bool readNodeDouble(INodeDocument* doc, const char* name, double& out);
// The attribute `name` of the current node.
bool readNodeString(INodeDocument* doc, const char* name, QString& out);

} // namespace server
