// The desktop launch-configuration check that the root view starts after mounting. The
// launch-configuration screen supplies the real check; until it exists this does nothing.

export function startLaunchConfCheck(): void {}
