// Program entry; the desktop layer grows around it.
int main() { return 0; }
