// The pictures come in through qt_add_resources; a static library still needs
// one source file of its own.
namespace {
[[maybe_unused]] constexpr int resourceLibrary = 0;
}
