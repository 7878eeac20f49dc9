// The Back / Forward lists of one folder pane and what each left folder looked like (scroll
// position, selection), as plain state. Used by useFolderHistory.

/** How a folder looked when the pane left it. */
export interface PlaceView {
  scrollTop: number
  selected: number[]
}

/** Places kept for Back and for restoring views; older ones are forgotten. */
export const kHistoryMax = 100

export class FolderHistory {
  private back_: string[] = []
  private forward_: string[] = []
  private views_ = new Map<string, PlaceView>()

  get canGoBack(): boolean {
    return this.back_.length > 0
  }

  get canGoForward(): boolean {
    return this.forward_.length > 0
  }

  /** The pane moved from `from` by an ordinary move: Back returns there, Forward is void. */
  recordMove(from: string): void {
    if (this.back_[this.back_.length - 1] !== from) this.back_.push(from)
    if (this.back_.length > kHistoryMax) this.back_.shift()
    this.forward_ = []
  }

  /** The place Back goes to from `current`, or undefined; `current` becomes Forward's. */
  goBack(current: string): string | undefined {
    const target = this.back_.pop()
    if (target !== undefined) this.forward_.push(current)
    return target
  }

  /** The place Forward goes to from `current`, or undefined; `current` becomes Back's. */
  goForward(current: string): string | undefined {
    const target = this.forward_.pop()
    if (target !== undefined) this.back_.push(current)
    return target
  }

  rememberView(path: string, view: PlaceView): void {
    this.views_.delete(path)
    this.views_.set(path, view)
    if (this.views_.size > kHistoryMax) this.views_.delete(this.views_.keys().next().value!)
  }

  viewOf(path: string): PlaceView | undefined {
    return this.views_.get(path)
  }
}
