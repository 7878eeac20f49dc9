// The desktop launch-configuration check that the root view starts after mounting. It needs the
// host's file services, so a page without a host (a browser tab) skips it.
import { hasHost } from '@/core/hostBridge'
import { checkLaunchConf } from '@/pages/launchConf'

export function startLaunchConfCheck(): void {
  if (!hasHost()) return
  checkLaunchConf().catch((e) => console.error(e))
}
