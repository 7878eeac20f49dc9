/** The bundle compiled into the desktop host carries true; the browser build false. */
export const isDesktopBuild: boolean = __TLV_DESKTOP_BUILD__
