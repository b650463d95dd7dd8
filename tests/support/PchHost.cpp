// The program that carries the precompiled header of the test programs; it runs nothing.
int main() {
    return 0;
}
