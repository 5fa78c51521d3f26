/** The worker's decoder found nothing it can decode, or failed on the way: the platform's decoder may still. */
export class Refused extends Error {}
