// Pictures on screen: conversion to GDK images, reading picture files, and
// the full-screen preview (Esc or a click closes it).
#pragma once

#include <optional>
#include <string>

#include <gdkmm/pixbuf.h>

#include "platform/picture.h"

namespace kw52 {

// A pixbuf holding a copy of the picture (for pictures of screen size).
Glib::RefPtr<Gdk::Pixbuf> PictureToPixbuf(const Picture& picture);

// Reads a picture file in any format the system's image loaders know.
std::optional<Picture> LoadPictureFile(const std::string& path);

// Opens the picture file full screen, fitted to the screen's width and
// scrolled from the top; returns at once. False when the file cannot be read.
bool ShowPictureFullScreen(const std::string& path);

}  // namespace kw52
