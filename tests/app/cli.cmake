# The command line of the real program, with a private X server for the cases
# that open the window.
vireskal_test(test_cli SOURCES test_cli.cpp SERVERS --xvfb TIMEOUT 120)
target_compile_definitions(test_cli PRIVATE VIRESKAL_VERSION="${PROJECT_VERSION}")
