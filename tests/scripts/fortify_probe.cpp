// Built with the same flags as the program. The program itself has no call
// that _FORTIFY_SOURCE rewrites (its reads go into heap buffers of unknown
// size), so this read into a stack buffer of a size known only at run time
// shows whether the flag reached the compiler: it becomes __read_chk.
#include <cstddef>
#include <unistd.h>

int main(int argc, char**) {
    char buffer[64];
    return static_cast<int>(read(0, buffer, static_cast<std::size_t>(argc)));
}
