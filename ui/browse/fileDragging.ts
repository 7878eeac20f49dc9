// True while file items are being dragged anywhere in the page: the image comparison's drop
// areas appear while it holds (its store reads this flag).
import { ref } from 'vue'

export const fileDragging = ref(false)
