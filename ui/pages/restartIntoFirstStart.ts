// The settings page's "Initiate software startup configuration": stop the server, delete
// app.conf.json and relaunch, so the next start shows the first-start dialog again.
import * as host from '@/core/hostBridge'
import { useFeedback } from '@/core/feedback'
import { t } from '@/i18n'
import { kLaunchConfFile } from './launchConf'

export type RestartDeps = Pick<typeof host, 'shutdownApiServer' | 'removeFile' | 'relaunch'>

/** Asks first, since the restart closes the window at once; runs the restart on OK. */
export function confirmRestartIntoFirstStart(deps: RestartDeps = host): void {
  useFeedback().dialog.warning({
    title: t('initiateSoftwareStartupConfig'),
    content: t('confirmRestartIntoFirstStart'),
    positiveText: t('confirm'),
    negativeText: t('cancel'),
    positiveButtonProps: { class: 'confirm-restart' } as Record<string, unknown>,
    onPositiveClick: () => void restartIntoFirstStart(deps),
  })
}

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
