# The file operations and the text behind the save flow's questions, in-process.
vireskal_test(test_file_moves SOURCES test_file_moves.cpp TIMEOUT 60)
vireskal_test(test_recording_summary SOURCES test_recording_summary.cpp TIMEOUT 60)
