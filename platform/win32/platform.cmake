# DirectDraw itself is loaded at run time; the window, the cursor and the
# screen saver are user32's, the refresh rate gdi32's, the sound winmm's.
# A window program: no console opens when it is started from the desktop.
# libopenmpt, linked statically, needs ole32 and rpcrt4 besides.
target_link_libraries(tunnel_platform PUBLIC user32 gdi32 winmm ole32 rpcrt4)
