#include "services/config/INodeDocument.h"

INodeDocument::~INodeDocument() = default;
