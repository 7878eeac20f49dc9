// The desktop launch configuration: the check at boot that writes the default app.conf.json
// and opens the first-start dialog, the writer of the file, and the folder button of the
// dialog that stores a Stable Diffusion web UI folder and restarts the application.
import { h } from 'vue'
import { useFeedback } from '@/core/feedback'
import * as host from '@/core/hostBridge'
import { t } from '@/i18n'
import LaunchConfScreen from './LaunchConfScreen.vue'

/** Relative, so the host resolves it against its working directory, where it reads it at start. */
export const kLaunchConfFile = 'app.conf.json'

/** Lets the host's shutdown request settle before the relaunch starts a new server. */
export const kRelaunchDelayMs = 1500

/** The in-memory copy of app.conf.json: whatever JSON value the file held. */
export let launchConf: unknown

/** The host calls and page effects the flows use; tests pass their own. */
export interface LaunchConfDeps {
  readTextFile: (path: string) => Promise<string>
  writeTextFile: (path: string, contents: string) => Promise<unknown>
  pathExists: (path: string) => Promise<boolean>
  pickFolder: () => Promise<string | null>
  shutdownApiServer: () => Promise<unknown>
  relaunch: () => Promise<unknown>
  sleep: (ms: number) => Promise<void>
  showError: (text: string) => void
  showInfo: (text: string) => void
  openDialog: () => void
}

/** True for any object or array, a non-zero number, a non-empty string, true. */
export function isLaunchConfSet(value: unknown): boolean {
  return Boolean(value)
}

/** The file's text: four-space indentation, members in their order, no final line feed. */
export function launchConfText(value: unknown): string {
  return JSON.stringify(value, null, 4)
}

function closeAllDialogs(): void {
  useFeedback().dialog.destroyAll()
}

function defaultDeps(): LaunchConfDeps {
  return {
    readTextFile: host.readTextFile,
    writeTextFile: host.writeTextFile,
    pathExists: host.pathExists,
    pickFolder: host.pickFolder,
    shutdownApiServer: host.shutdownApiServer,
    relaunch: host.relaunch,
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    showError: (text) => useFeedback().message.error(text),
    showInfo: (text) => useFeedback().message.info(text),
    openDialog: () =>
      useFeedback().dialog.info({
        title: t('tauriLaunchConfMessages.firstTimeUserTitle'),
        content: () => h(LaunchConfScreen),
        style: { width: '80vw' },
        // Skip is the one way out: no close icon, and a click beside the dialog keeps it.
        closable: false,
        maskClosable: false,
        positiveText: t('tauriLaunchConf.skipButton'),
        onPositiveClick: closeAllDialogs,
      }),
  }
}

export { closeAllDialogs }

/** Writes `launchConf` to app.conf.json; its failure is the caller's. */
export async function saveLaunchConf(deps: Pick<LaunchConfDeps, 'writeTextFile'> = defaultDeps()): Promise<void> {
  await deps.writeTextFile(kLaunchConfFile, launchConfText(launchConf))
}

/** Reads app.conf.json; when it holds nothing usable, writes the default and opens the dialog. */
export async function checkLaunchConf(deps: LaunchConfDeps = defaultDeps()): Promise<void> {
  launchConf = undefined
  try {
    launchConf = JSON.parse(await deps.readTextFile(kLaunchConfFile))
  } catch {
    // A missing, unreadable or broken file counts as absent.
  }
  if (isLaunchConfSet(launchConf)) return
  launchConf = { sdwebui_dir: '' }
  try {
    await saveLaunchConf(deps)
  } catch (e) {
    console.error(e)
    return
  }
  deps.openDialog()
}

/** The dialog's folder button: checks the chosen folder, stores it and restarts. */
export async function pickSdWebuiFolder(deps: LaunchConfDeps = defaultDeps()): Promise<void> {
  const folder = await deps.pickFolder()
  if (!folder) return
  if (!(await deps.pathExists(`${folder}/config.json`))) {
    deps.showError(t('tauriLaunchConfMessages.configNotFound'))
    return
  }
  if (!(await deps.pathExists(`${folder}/extensions/sd-webui-tolvane`))) {
    deps.showError(t('tauriLaunchConfMessages.folderNotFound'))
    return
  }
  if (launchConf === null || typeof launchConf !== 'object') launchConf = {}
  const conf = launchConf as Record<string, unknown>
  conf.sdwebui_dir = folder
  deps.showInfo(t('tauriLaunchConfMessages.configCompletedMessage'))
  try {
    await saveLaunchConf(deps)
  } catch (e) {
    console.error(e)
    return
  }
  await deps.shutdownApiServer()
  await deps.sleep(kRelaunchDelayMs)
  await deps.relaunch()
}
