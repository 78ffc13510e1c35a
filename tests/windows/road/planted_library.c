/* Stands in for a library slipped into the program's folder under a system library's name. */
__declspec(dllexport) int kestrune_planted(void) { return 1; }
