#include "app/app.h"

int main(int argc, char** argv) { return lum::user_main(argc, argv); }
