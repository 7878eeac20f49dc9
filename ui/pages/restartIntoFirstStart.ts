// The settings page's "Initiate software startup configuration": stop the server, delete
// app.conf.json and relaunch, so the next start shows the first-start dialog again.
import * as host from '@/core/hostBridge'
import { kLaunchConfFile } from './launchConf'

export type RestartDeps = Pick<typeof host, 'shutdownApiServer' | 'removeFile' | 'relaunch'>

/** Each step waits for the previous one; a failed step ends the run (logged, no message). */
export async function restartIntoFirstStart(deps: RestartDeps = host): Promise<void> {
  try {
    await deps.shutdownApiServer()
    await deps.removeFile(kLaunchConfFile)
    await deps.relaunch()
  } catch (e) {
    console.error(e)
  }
}
