#pragma once

namespace Velmar {
namespace UIToolkit {

// The message box of the toolkit's message windows. Only its icon codes are part of this build.
class VelmarMsgBox {
public:
    enum IconType {
        NoIcon = 0,
        Error = 1,
        Info = 2,
        Notice = 3,
        Success = 4,
    };
};

} // namespace UIToolkit
} // namespace Velmar
