// Records the server sends that several parts of the UI read: the global configuration of
// /global_setting and the file entry of /files. Field names are the server's.

/** One folder the user added, as the server stores it. */
export interface ExtraPath {
  path: string
  /** "walk" or "scanned" for folders added from the UI. */
  type: string
  /** Named on the server's command line: only the command line can remove it. */
  command_line?: boolean
}

/** One tag of the image index. */
export interface Tag {
  id: number
  name: string
  type: string
  count: number
  display_name?: string | null
}

/** The record of /global_setting, kept in the store's `conf`. Every field is optional. */
export interface GlobalConf {
  /** Settings of the Stable Diffusion web UI installation (output folders among them). */
  global_setting?: Record<string, unknown> & Partial<Record<OutdirKey, string>>
  sd_cwd?: string
  home?: string
  cwd?: string
  extra_paths?: ExtraPath[]
  enable_access_control?: boolean
  launch_mode?: string
  all_custom_tags?: Tag[]
  is_win?: boolean
  [key: string]: unknown
}

/** The output-folder keys of `global_setting` that the UI reads. */
export type OutdirKey =
  | 'outdir_txt2img_samples'
  | 'outdir_img2img_samples'
  | 'outdir_extras_samples'
  | 'outdir_save'
  | 'outdir_grids'
  | 'outdir_samples'
  | 'outdir_txt2img_grids'
  | 'outdir_img2img_grids'

/** One file or folder as the server lists it; identified everywhere by `fullpath`. */
export interface FileEntry {
  name: string
  fullpath: string
  /** "dir" for a folder, "file" for anything else. */
  type: 'dir' | 'file' | string
  /** Modification time as a date-time text, e.g. "2023-05-01 10:00:00". */
  date: string
  created_time: string
  bytes: number
  size: string
  is_under_scanned_path?: boolean
}
