// Page-level colours of the dark theme, loaded on demand by the theme watcher. The widgets
// themselves take Naive UI's darkTheme through the config provider.

export const darkStyleSheet = `
body.dark {
  background: #101014;
  color: rgba(255, 255, 255, 0.82);
  color-scheme: dark;
}
body.dark .tlv-drop-tint {
  background: rgba(64, 128, 255, 0.22);
}
`
