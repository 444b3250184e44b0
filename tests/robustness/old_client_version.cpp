// Preloaded into the command by a test: the client library says it is Connector/C
// 3.2.7, older than the command needs.

extern "C" unsigned long mysql_get_client_version() { return 30207; }
extern "C" const char* mysql_get_client_info() { return "3.2.7"; }
