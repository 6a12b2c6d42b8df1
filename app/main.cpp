#include <cstdio>

int main() {
    std::puts("Tolvenar: the network libraries are built; the window program is not built yet.");
    return 0;
}
