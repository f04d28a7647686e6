/*
 * Answers the window's calls without any widgets: gui_init yields null, on which main returns 1,
 * the readers give fixed choices such as 30 frames a second or null texts, and the updates do
 * nothing.
 */
#include "gui.h"

GuiContext *gui_init(void) { return nullptr; }
void gui_cleanup(GuiContext *) {}
void gui_populate_source_combo(GuiContext *) {}
RecordSource gui_get_record_source(GuiContext *) { return SOURCE_ALL; }
EncodingQuality gui_get_quality(GuiContext *) { return QUALITY_MEDIUM; }
char *gui_get_resolution(GuiContext *) { return nullptr; }
char *gui_get_monitor_name(GuiContext *) { return nullptr; }
AudioCodecKind gui_get_audio_codec(GuiContext *) { return AUDIO_CODEC_AAC; }
int gui_get_fps(GuiContext *) { return 30; }
char *gui_get_webcam_resolution(GuiContext *) { return nullptr; }
void gui_update_info(GuiContext *, const char *) {}
void gui_update_preview(GuiContext *, GdkPixbuf *) {}
