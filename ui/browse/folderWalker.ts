// The traversal behind a folder pane's walk mode: the tree under one root, listed lazily one
// folder per step, depth first. Used by the pane state (useHookShareState) of a walk-mode pane.
import type { FileEntry } from '@/core/types'
import { isMediaFile } from '@/store/fileTypes'
import { sortFiles, type SortMethod } from '@/store/sortFiles'

export interface WalkNode {
  info: FileEntry
  children: WalkNode[]
}

/** Lists one folder: the entries of `/files` for that path. */
export type ListFolder = (folderPath: string) => Promise<FileEntry[]>

/** The entry the walk root stands on; it is never listed by the server itself. */
export function walkRootEntry(rootPath: string): FileEntry {
  return {
    name: rootPath,
    fullpath: rootPath,
    type: 'dir',
    size: '-',
    bytes: 0,
    created_time: '',
    date: '',
    is_under_scanned_path: true,
  }
}

export class FolderWalker {
  readonly root: WalkNode
  /** Folders of the current tree still to be listed, front first. */
  execQueue: WalkNode[] = []
  readonly sortMethod: SortMethod
  /** Settles when the first listing of the root has been applied (or failed). */
  readonly ready: Promise<void>
  private generation_ = 0

  /**
   * @param rootPath the walk root
   * @param listFolder fetches one folder's entries
   * @param onChange called after every listing that changed the tree
   */
  constructor(
    rootPath: string,
    private readonly listFolder: ListFolder,
    sortMethod: SortMethod = 'created-time-desc',
    private readonly onChange: () => void = () => {},
  ) {
    this.root = { info: walkRootEntry(rootPath), children: [] }
    this.sortMethod = sortMethod
    this.ready = this.fetchChildren(this.root)
  }

  get isCompleted(): boolean {
    return this.execQueue.length === 0
  }

  /** The media files of the tree in walk order: each folder's subtree at its place among its siblings. */
  get images(): FileEntry[] {
    const out: FileEntry[] = []
    const visit = (node: WalkNode) => {
      for (const child of node.children) {
        if (child.info.type === 'dir') visit(child)
        else if (isMediaFile(child.info.name)) out.push(child.info)
      }
    }
    visit(this.root)
    return out
  }

  /**
   * Lists `node` and puts its folders at the front of the queue. A listing that finishes after a
   * reset belongs to a discarded tree and is dropped, so its folders never enter the new walk.
   */
  async fetchChildren(node: WalkNode): Promise<void> {
    const generation = this.generation_
    const files = await this.listFolder(node.info.fullpath)
    if (generation !== this.generation_) return
    node.children = sortFiles(files, this.sortMethod).map((info) => ({ info, children: [] }))
    this.execQueue = this.execQueue.filter((queued) => queued !== node)
    const folders = node.children.filter((child) => child.info.type === 'dir')
    this.execQueue.unshift(...folders)
    this.onChange()
  }

  /** Lists the first queued folder; returns it, or undefined when the walk is complete. */
  async next(): Promise<WalkNode | undefined> {
    const node = this.execQueue[0]
    if (!node) return undefined
    await this.fetchChildren(node)
    return node
  }

  /** Forgets the tree and lists the root again. */
  async reset(): Promise<void> {
    this.generation_++
    this.root.children = []
    this.execQueue = []
    this.onChange()
    await this.fetchChildren(this.root)
  }
}
