#pragma once
// How the player's windows get the video renderer's textures: Qt Quick draws with OpenGL, on
// EGL, with every scene graph context in one share group with Qt's global share context; the
// renderer makes its own EGL context in that group, so a texture it fills can be drawn by any
// window (the player window and the Picture in Picture window: one render, two views).
//
// On X11 this needs Qt's EGL integration of xcb (its default is GLX, whose contexts an EGL
// context cannot share with).
//
// Threads: `prepareQuickGL` on the main thread before the QGuiApplication exists;
// `rendererShareContext` on the main thread once it does.

#include "platform/OffscreenGL.h"

#include <QSurfaceFormat>

namespace rillow {

// Selects OpenGL for Qt Quick, EGL for xcb (unless the environment already chose), and context
// sharing. Call before constructing the QGuiApplication.
void prepareQuickGL();

// The surface format of the player's windows: no depth or stencil buffer. Their scenes are flat
// (video under controls) and need neither; without them a software renderer (llvmpipe) does
// not test and write depth for every pixel of the picture.
QSurfaceFormat videoWindowFormat();

// The EGL display and context a renderer shares with so that Qt Quick can draw its textures;
// empty (with a logged reason) when Qt does not draw with EGL.
GLShareContext rendererShareContext();

}  // namespace rillow
