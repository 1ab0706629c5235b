#pragma once
// The bare method name of a qualified function name, as the meta-object system knows a method.

namespace Velmar {

// "Velmar::Downloader::DownloadSession::submitRequest" -> "submitRequest": the text behind the last
// "::" (all of it when there is none). Points into `qualifiedName`; null gives null.
const char* _stripNamespaces(const char* qualifiedName);

} // namespace Velmar
