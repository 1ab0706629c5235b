#pragma once
// Inside the library only: what the constructors of its objects do with their arguments.

namespace Yarro {
namespace Thread {
namespace detail {

// Init with `parameters`; without any, Init with default parameters when `useDefaults` is set,
// else leave the object uninitialised.
template <typename Parameters, typename Object>
void InitWithDefaults(Object& object, const Parameters* parameters, bool useDefaults)
{
    if (parameters) {
        object.Init(parameters);
    } else if (useDefaults) {
        const Parameters defaults;
        object.Init(&defaults);
    }
}

} // namespace detail
} // namespace Thread
} // namespace Yarro
