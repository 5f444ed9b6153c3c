#include <cstdio>

int main() {
    std::puts("Tavrin is built. Its application window is not assembled yet.");
    return 0;
}
