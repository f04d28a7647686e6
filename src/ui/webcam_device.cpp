/*
 * Gives the webcam worker its FFmpeg input: one V4L2 device node, no extra options.
 */
#include "webcam.h"

WebcamSource webcam_device_source()
{
    return {"v4l2", "/dev/video0", nullptr};
}
