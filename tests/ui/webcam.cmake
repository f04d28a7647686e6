vireskal_test(test_webcam SOURCES test_webcam.cpp SERVERS --xvfb TIMEOUT 120)
set_property(TEST test_webcam APPEND PROPERTY ENVIRONMENT "GOBJECT_DEBUG=instance-count")
