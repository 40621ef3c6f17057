// The local stand-in of the maker's services, as its own program.
#include <cstdio>

int main() {
    std::fputs("the stand-in has no services yet\n", stderr);
    return 1;
}
