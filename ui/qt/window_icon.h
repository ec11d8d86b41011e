// The window's icon on Linux: the pictures of the program's icon file, compiled in.
#pragma once

#include <QIcon>

// The icon as the toolkit would read it from the icon file, at every size, made from pixels in
// the program: no picture is decoded and no image-format plugin is loaded.
QIcon window_icon();
