// Which captures are being uploaded from the History view: their cards show it until the
// upload ends, whether it succeeded or not.
import { ref } from 'vue'

export function useUploadTracking() {
  const uploadingIds = ref(new Set<string>())

  /** Runs `upload` with the capture marked as uploading meanwhile. */
  async function track(id: string, upload: () => Promise<void>): Promise<void> {
    uploadingIds.value.add(id)
    try {
      await upload()
    } finally {
      uploadingIds.value.delete(id)
    }
  }

  return { uploadingIds, track }
}
